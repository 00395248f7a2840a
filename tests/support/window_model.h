// What a terminal window of a given size shows after the bytes the screen
// writes in terminal mode: cursor positions, clear, erase to the end of the
// line, cursor save and restore, carriage return, line feed (scrolling at
// the window's foot), backspace, and text with the wrap at the right edge.
//
// Each cell remembers whether the status line wrote it (the bytes between
// a cursor save and its restore) or the layout did, so that a test can see
// the two get in each other's way: the status line drawn over or erasing
// the layout's text, the layout's text written on a row the status line
// holds, or a scroll that carries the status line up into the layout.
#pragma once
#include <string>
#include <vector>

namespace testsupport {

class WindowModel {
public:
    WindowModel(int rows, int columns)
        : rows_(rows), columns_(columns), cells_(index(rows), std::vector<Cell>(index(columns))) {}

    void feed(const std::string& bytes) {
        for (size_t i = 0; i < bytes.size(); ++i) {
            char c = bytes[i];
            if (c == '\x1b' && i + 1 < bytes.size()) {
                i = escape(bytes, i + 1);
                continue;
            }
            put(c);
        }
    }

    // Row r (from 1) as text, trailing blanks dropped.
    std::string row(int r) const {
        std::string s;
        for (const Cell& cell : line(r - 1)) s += cell.c;
        return s.erase(s.find_last_not_of(' ') + 1);
    }
    // The row the status line's text is on now, 0 when none shows.
    int status_row() const {
        for (int r = 1; r <= rows_; ++r)
            for (const Cell& cell : line(r - 1))
                if (cell.status && cell.c != ' ') return r;
        return 0;
    }
    // What went wrong between the status line and the layout, "" if nothing.
    const std::string& disturbance() const { return disturbance_; }

private:
    struct Cell {
        char c = ' ';
        bool status = false;
    };

    static size_t index(int i) { return static_cast<size_t>(i); }
    std::vector<Cell>& line(int r) { return cells_[index(r)]; }
    const std::vector<Cell>& line(int r) const { return cells_[index(r)]; }

    void note(const std::string& what) {
        if (disturbance_.empty()) disturbance_ = what + " (row " + std::to_string(row_ + 1) + ")";
    }
    bool row_holds(int r, bool status) const {
        for (const Cell& cell : line(r))
            if (cell.c != ' ' && cell.status == status) return true;
        return false;
    }

    void put(char c) {
        switch (c) {
            case '\r': col_ = 0, wrap_ = false; return;
            case '\n': line_feed(); return;
            case '\b':
                if (col_ > 0) --col_;
                wrap_ = false;
                return;
            case '\a': return;
            default: break;
        }
        if (static_cast<unsigned char>(c) < 0x20) return;
        if (wrap_) {
            col_ = 0;
            wrap_ = false;
            line_feed();
        }
        Cell& cell = line(row_)[index(col_)];
        if (in_status_ && cell.c != ' ' && !cell.status) note("status line drawn over the layout");
        if (!in_status_ && c != ' ' && row_holds(row_, true))
            note("layout text on the status line's row");
        cell = Cell{c, in_status_};
        if (col_ + 1 < columns_)
            ++col_;
        else
            wrap_ = true;
    }

    void line_feed() {
        wrap_ = false;
        if (row_ + 1 < rows_) {
            ++row_;
            return;
        }
        for (int r = 0; r < rows_; ++r)
            if (row_holds(r, true)) note("status line scrolled");
        cells_.erase(cells_.begin());
        cells_.emplace_back(index(columns_));
    }

    // The sequence after an Esc at bytes[i]; the index of its last byte.
    size_t escape(const std::string& bytes, size_t i) {
        char c = bytes[i];
        if (c == '7') {
            saved_row_ = row_, saved_col_ = col_, in_status_ = true;
            return i;
        }
        if (c == '8') {
            row_ = saved_row_, col_ = saved_col_, in_status_ = false, wrap_ = false;
            return i;
        }
        if (c != '[') return i;
        std::vector<int> args(1, 0);
        size_t j = i + 1;
        for (; j < bytes.size(); ++j) {
            char d = bytes[j];
            if (d >= '0' && d <= '9')
                args.back() = args.back() * 10 + (d - '0');
            else if (d == ';')
                args.push_back(0);
            else
                break;
        }
        if (j >= bytes.size()) return j;
        wrap_ = false;
        switch (bytes[j]) {
            case 'H': {
                int r = args[0] ? args[0] : 1;
                int col = args.size() > 1 && args[1] ? args[1] : 1;
                row_ = (r > rows_ ? rows_ : r) - 1;
                col_ = (col > columns_ ? columns_ : col) - 1;
                break;
            }
            case 'J':
                if (args[0] == 2)
                    for (auto& r : cells_) r.assign(index(columns_), Cell{});
                break;
            case 'K':
                for (int col = col_; col < columns_; ++col) {
                    Cell& cell = line(row_)[index(col)];
                    if (cell.c != ' ' && !cell.status && in_status_)
                        note("status line erased the layout");
                    cell = Cell{};
                }
                break;
            default: break;
        }
        return j;
    }

    int rows_, columns_;
    std::vector<std::vector<Cell>> cells_;
    int row_ = 0, col_ = 0;
    bool wrap_ = false;
    int saved_row_ = 0, saved_col_ = 0;
    bool in_status_ = false;
    std::string disturbance_;
};

}  // namespace testsupport
