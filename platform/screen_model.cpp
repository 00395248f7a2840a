/*
 * Keeps the screen as a grid of characters with a 0-based cursor, while callers count from 1.
 * write feeds put one character at a time, and put and newline move the cursor so that it stays
 * inside the grid.
 */
#include "platform/screen_model.h"

#include <cstring>

namespace platform {

void ScreenModel::clear() {
    memset(cells_, ' ', sizeof cells_);
    col_ = row_ = 0;
}

void ScreenModel::gotoxy(int column, int row) {
    // conio ignores a position outside the window.
    if (column < 1 || column > kColumns || row < 1 || row > kRows) return;
    col_ = column - 1;
    row_ = row - 1;
}

void ScreenModel::newline() {
    col_ = 0;
    if (row_ < kRows - 1) {
        ++row_;
        return;
    }
    memmove(cells_[0], cells_[1], sizeof(cells_[0]) * (kRows - 1));
    memset(cells_[kRows - 1], ' ', kColumns);
}

void ScreenModel::put(char c) {
    switch (c) {
        case '\n': newline(); return;
        case '\r': col_ = 0; return;
        case '\b':
            if (col_ > 0) --col_;
            return;
        case '\t':
            // From column index 3 this writes five blanks and stops at 8. Near the right edge put
            // wraps to index 0, which also ends the loop.
            do put(' ');
            while (col_ % 8 != 0);
            return;
        case '\a': return;
        default: break;
    }
    cells_[row_][col_] = c;
    // Wraps as soon as the last column is filled, so 80 characters followed by a newline move down
    // two rows.
    if (++col_ == kColumns) newline();
}

void ScreenModel::write(const char* text) {
    for (const char* p = text; *p; ++p) put(*p);
}

char ScreenModel::cell(int column, int row) const {
    if (column < 1 || column > kColumns || row < 1 || row > kRows) return ' ';
    return cells_[row - 1][column - 1];
}

std::string ScreenModel::row_text(int row) const {
    if (row < 1 || row > kRows) return "";
    std::string s(cells_[row - 1], kColumns);
    // For a blank row the search gives npos, and npos + 1 is 0, so everything is erased.
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

std::string ScreenModel::text(int column, int row, int length) const {
    std::string s;
    for (int i = 0; i < length; ++i) s += cell(column + i, row);
    return s;
}

std::string ScreenModel::dump() const {
    std::string out;
    for (int r = 1; r <= kRows; ++r) out += row_text(r) + "\n";
    return out;
}

}  // namespace platform
