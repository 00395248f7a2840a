#include "platform/terminal/terminal_screen.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/monotonic_time.h"

namespace platform {

namespace {

long long steady_ms() { return monotonic_ns() / 1000000; }

bool in_window(int column, int row) {
    return column >= 1 && column <= TerminalScreen::kColumns && row >= 1 &&
           row <= TerminalScreen::kRows;
}

// The second and later bytes of a UTF-8 character take no column.
bool continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// A byte that would act on the terminal rather than show.
bool control_byte(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
}

}  // namespace

TerminalScreen::TerminalScreen()
    : TerminalScreen(STDOUT_FILENO, isatty(STDOUT_FILENO) == 1 && addressable(getenv("TERM"))) {}

bool TerminalScreen::addressable(const char* term) {
    return term && term[0] && strcmp(term, "dumb") != 0;
}

TerminalScreen::TerminalScreen(int fd, bool is_terminal, long long progress_interval_ms)
    : fd_(fd),
      terminal_(is_terminal),
      interval_ms_(progress_interval_ms),
      now_ms_(steady_ms),
      status_ms_(steady_ms) {}

TerminalScreen::~TerminalScreen() { finish(); }

void TerminalScreen::send() {
    const char* p = out_.data();
    size_t left = out_.size();
    while (left > 0) {
        ssize_t n = ::write(fd_, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // nowhere to write: the text is lost, the run goes on
        p += n;
        left -= static_cast<size_t>(n);
    }
    out_.clear();
}

void TerminalScreen::clear() {
    if (terminal_) {
        out_ += "\x1b[H\x1b[2J";
        lowest_row_ = 0;
        status_shown_ = false;
        for (bool& row : row_has_text_) row = false;
    } else {
        write_pending_progress();
        end_line();
    }
    cursor_ = Cursor{};
    positioned_ = true;
    send();
}

void TerminalScreen::gotoxy(int column, int row) {
    // Like the console, a position outside the window is ignored.
    if (!in_window(column, row)) return;
    positioned_ = true;
    if (terminal_) {
        char seq[32];
        snprintf(seq, sizeof seq, "\x1b[%d;%dH", row, column);
        out_ += seq;
        cursor_ = Cursor{column, row};
        send();
        return;
    }
    bool here = column == cursor_.column && row == cursor_.row;
    bool at_pending = has_pending_ && column == pending_at_.column && row == pending_at_.row;
    cursor_ = Cursor{column, row};
    // Back to the place of the progress value: the next value replaces it.
    if (here || at_pending) return;
    write_pending_progress();
    if (line_has_text_ && !(row == line_end_.row && column >= line_end_.column)) end_line();
    send();
}

void TerminalScreen::write(const char* text) {
    if (terminal_) {
        read_window();
        bool had_status = status_shown_;
        for (const char* p = text; *p; ++p) terminal_put(*p);
        // The text took the status line's row: the line moves to another.
        if (had_status && !status_shown_) draw_status(status_text_);
    } else {
        write_pending_progress();
        for (const char* p = text; *p; ++p) log_put(*p, cursor_, true);
    }
    send();
}

void TerminalScreen::write_progress(const char* text) {
    if (terminal_) {
        write(text);
        return;
    }
    if (has_pending_ && !(cursor_.column == pending_at_.column && cursor_.row == pending_at_.row))
        write_pending_progress();
    if (!has_pending_) pending_at_ = cursor_;
    has_pending_ = true;
    pending_ = text;
    // The screen's cursor moves on as if the value had been written.
    for (const char* p = text; *p; ++p) log_put(*p, cursor_, false);
    long long now = now_ms_();
    if (!progress_written_ || now - last_progress_ms_ >= interval_ms_) {
        write_pending_progress();
        last_progress_ms_ = now;
        progress_written_ = true;
    }
    send();
}

void TerminalScreen::progress(const Progress& p) {
    if (!terminal_) return;
    std::string text = meter_.update(p, status_ms_());
    if (text.empty()) return;
    status_stays_ = p.kind == ProgressKind::Aborted;
    show_status(text);
}

void TerminalScreen::tick() {
    if (!terminal_ || !meter_.waiting()) return;
    std::string text = meter_.tick(status_ms_());
    if (!text.empty()) show_status(text);
}

void TerminalScreen::finish() {
    if (terminal_) {
        if (status_shown_ && !status_stays_) erase_status();
        status_text_.clear();
        meter_.reset();
        // The cursor onto a fresh line below everything written. Rows are
        // only known inside the window, after a clear or a gotoxy.
        bool below_text = cursor_.column == 1 && cursor_.row > lowest_row_;
        if (positioned_ && !below_text && lowest_row_ >= 1 && lowest_row_ <= kRows) {
            char seq[32];
            snprintf(seq, sizeof seq, "\x1b[%d;1H\r\n", lowest_row_);
            out_ += seq;
            cursor_ = Cursor{1, lowest_row_ + 1};
        } else if (cursor_.column != 1) {
            terminal_newline();
        }
    } else {
        write_pending_progress();
        end_line();
    }
    send();
}

// ---- terminal mode ----

void TerminalScreen::terminal_newline() {
    // At the window's foot the line feed scrolls the window up, the status
    // line with it: that is cleared first, and the rows' text moves up.
    if (window_rows_ > 0 && window_row() == window_rows_) {
        if (status_shown_) erase_status();
        int last = window_rows_ < kStatusRow ? window_rows_ : kStatusRow;
        for (int r = 1; r < last; ++r) row_has_text_[r] = row_has_text_[r + 1];
        row_has_text_[last] = false;
    }
    // A terminal in raw mode does not turn a line feed into a new line.
    out_ += "\r\n";
    cursor_.column = 1;
    ++cursor_.row;
}

void TerminalScreen::terminal_put(char c) {
    switch (c) {
        case '\n': terminal_newline(); return;
        case '\r':
            out_ += '\r';
            cursor_.column = 1;
            return;
        case '\b':
            if (cursor_.column > 1) {
                out_ += '\b';
                --cursor_.column;
            }
            return;
        case '\t':
            do terminal_put(' ');
            while ((cursor_.column - 1) % 8 != 0);
            return;
        case '\a': out_ += '\a'; return;
        default: break;
    }
    if (control_byte(c)) return;
    if (!continuation_byte(c)) {
        int row = window_row();
        if (row >= 1 && row <= kStatusRow) {
            if (status_shown_ && row == status_row_) erase_status();
            row_has_text_[row] = true;
        }
    }
    out_ += c;
    if (continuation_byte(c)) return;
    if (cursor_.row > lowest_row_) lowest_row_ = cursor_.row;
    // The console wraps at column 80 whatever the terminal's width.
    if (++cursor_.column > kColumns) terminal_newline();
}

void TerminalScreen::read_window() {
    struct winsize w {};
    if (ioctl(fd_, TIOCGWINSZ, &w) != 0) w = winsize{};
    window_rows_ = w.ws_row;
    window_columns_ = w.ws_col;
}

// The cursor's row as the window shows it: a row past the window's foot
// is its last row (the terminal keeps the cursor there).
int TerminalScreen::window_row() const {
    return window_rows_ > 0 && cursor_.row > window_rows_ ? window_rows_ : cursor_.row;
}

void TerminalScreen::show_status(const std::string& text) {
    if (status_shown_ && text == status_text_) return;
    status_text_ = text;
    read_window();
    draw_status(text);
}

// The lowest row of the window, up to the one below the layout, that holds
// no text; 0 when there is none. In a window of unknown size, row 26.
int TerminalScreen::status_row_to_use() const {
    int last = window_rows_ > 0 && window_rows_ < kStatusRow ? window_rows_ : kStatusRow;
    for (int r = last; r >= 1; --r)
        if (!row_has_text_[r]) return r;
    return 0;
}

// The text on the status row, the cursor left where the screen's text
// goes on.
void TerminalScreen::draw_status(const std::string& text) {
    int row = status_row_to_use();
    // Shown elsewhere (the window has been resized since): gone from there.
    if (status_shown_ && row != status_row_) erase_status();
    if (row == 0) {
        status_shown_ = false;
        return;
    }
    // One column short of the edge, so that the terminal does not wrap.
    size_t width = ProgressMeter::kMaxWidth;
    if (window_columns_ > 0 && static_cast<size_t>(window_columns_) - 1 < width)
        width = static_cast<size_t>(window_columns_) - 1;
    char seq[32];
    snprintf(seq, sizeof seq,
             "\x1b"
             "7\x1b[%d;1H",
             row);
    out_ += seq;
    out_ += text.substr(0, width);
    out_ +=
        "\x1b[K\x1b"
        "8";
    status_row_ = row;
    status_shown_ = !text.empty();
    send();
}

// The status row cleared, the cursor kept (in the middle of a text too).
void TerminalScreen::erase_status() {
    char seq[32];
    snprintf(seq, sizeof seq,
             "\x1b"
             "7\x1b[%d;1H\x1b[K\x1b"
             "8",
             status_row_);
    out_ += seq;
    status_shown_ = false;
}

// ---- log mode ----

void TerminalScreen::end_line() {
    if (!line_has_text_) return;
    out_ += '\n';
    line_has_text_ = false;
}

// A visible character at screen position `at`: on the current line when it
// continues it (padded with blanks), else on a new line.
void TerminalScreen::log_char(char c, const Cursor& at) {
    if (line_has_text_) {
        if (at.row != line_end_.row || at.column < line_end_.column)
            end_line();
        else
            out_.append(static_cast<size_t>(at.column - line_end_.column), ' ');
    }
    out_ += c;
    line_has_text_ = true;
    line_end_ = Cursor{at.column + 1, at.row};
}

void TerminalScreen::log_newline(Cursor& at, bool emit) {
    if (emit && line_has_text_)
        end_line();
    else if (emit)
        out_ += '\n';  // an empty row stays an empty line
    at.column = 1;
    if (at.row < kRows) ++at.row;  // the bottom row scrolls
}

// One byte of text at screen position `at`, which moves on as on the
// console; with emit false only the position moves.
void TerminalScreen::log_put(char c, Cursor& at, bool emit) {
    switch (c) {
        case '\n': log_newline(at, emit); return;
        case '\r': at.column = 1; return;
        case '\b':
            if (at.column > 1) --at.column;
            return;
        case '\t':
            do log_put(' ', at, emit);
            while ((at.column - 1) % 8 != 0);
            return;
        default: break;
    }
    if (control_byte(c)) return;
    if (continuation_byte(c)) {
        if (emit && line_has_text_) out_ += c;
        return;
    }
    if (emit) log_char(c, at);
    // No wrap at column 80: a log keeps a long text on one line.
    ++at.column;
}

void TerminalScreen::write_pending_progress() {
    if (!has_pending_) return;
    has_pending_ = false;
    Cursor at = pending_at_;
    for (char c : pending_) log_put(c, at, true);
}

}  // namespace platform
