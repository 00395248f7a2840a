// The text screen on a file descriptor (standard output by default).
//
// On a terminal the 80 x 25 layout is drawn in the top-left corner with
// ANSI control sequences: clear, cursor positions, line wrap at column 80.
//
// Anywhere else (a production script capturing the output into a log) no
// control sequence is written at all. Every text appears in order, as plain
// lines: a text placed further right on the row of the current line is
// padded onto that line, a text placed anywhere else starts a new line, and
// a long text is not wrapped.
// Per-record progress is thinned: a value is written when none has been for
// an interval, and the last value of a sequence always is (as soon as
// anything else is written, or at the end).
//
// The status line (how far a sending stage has gone, the erasure's elapsed
// time, no module left, the abort) is drawn on a terminal only, on the
// lowest row of the window up to row 26 that the layout leaves blank at
// that moment: row 26, below the layout, in a window that has it; else the
// window's last row (24 in an 80 x 24 window), which the layout seldom
// reaches. When the layout's text comes onto that row, or a line feed at
// the window's foot would scroll it into the layout, the line is cleared
// first and drawn again on another blank row. It is refreshed a few times
// a second and cleared at the end, but for the abort's, which stays; a log
// never shows it.
//
// A terminal that cannot place the cursor (TERM unset, empty or "dumb")
// gets the plain lines of a log.
//
// Every operation is written out at once (no buffering), so the output
// interleaves correctly with what goes to standard error.
#pragma once
#include <functional>
#include <string>

#include "platform/platform.h"
#include "platform/terminal/progress_meter.h"

namespace platform {

class TerminalScreen : public Screen {
public:
    static constexpr int kColumns = 80;
    static constexpr int kRows = 25;
    static constexpr int kStatusRow = kRows + 1;

    // Standard output; terminal mode when it is a terminal that can place
    // the cursor (addressable(getenv("TERM"))).
    TerminalScreen();
    // Whether a terminal of this TERM takes cursor positions: not when
    // TERM is unset (nullptr), empty or "dumb".
    static bool addressable(const char* term);
    // Any descriptor, in the mode given. In log mode a progress value is
    // written at most every progress_interval_ms milliseconds.
    TerminalScreen(int fd, bool is_terminal, long long progress_interval_ms = 1000);
    ~TerminalScreen() override;

    void clear() override;
    void gotoxy(int column, int row) override;
    void write(const char* text) override;
    void write_progress(const char* text) override;
    void progress(const Progress& p) override;
    void tick() override;

    // Ends the output so that what follows (a shell prompt) does not land
    // inside it: the last progress value and line end in log mode, the
    // cursor below the text in terminal mode. The destructor calls it.
    void finish() override;

    bool is_terminal() const { return terminal_; }
    // The time source of the progress thinning, in milliseconds (a steady
    // clock by default); for tests.
    void set_time_source(long long (*now_ms)()) { now_ms_ = now_ms; }
    // The clock of the status line's rate and time left, in milliseconds
    // (the steady clock by default; the simulator's virtual time in dwl-sim).
    void set_status_clock(std::function<long long()> now_ms) { status_ms_ = std::move(now_ms); }

private:
    struct Cursor {
        int column = 1;
        int row = 1;
    };

    // terminal mode
    void terminal_put(char c);
    void terminal_newline();
    // log mode
    void log_put(char c, Cursor& at, bool emit);
    void log_char(char c, const Cursor& at);
    void log_newline(Cursor& at, bool emit);
    void end_line();
    void write_pending_progress();
    // terminal mode: the window and the status line
    void read_window();
    int window_row() const;  // the window's row the cursor is on
    void show_status(const std::string& text);
    int status_row_to_use() const;
    void draw_status(const std::string& text);
    void erase_status();

    void send();  // writes out_ to the descriptor

    int fd_;
    bool terminal_;
    long long interval_ms_;
    long long (*now_ms_)();
    std::string out_;  // bytes of the operation in progress

    Cursor cursor_;            // where the screen's cursor stands
    bool positioned_ = false;  // a clear or gotoxy has fixed the cursor
    int lowest_row_ = 0;       // terminal: lowest row holding text

    // log mode: the output line being written
    bool line_has_text_ = false;
    Cursor line_end_;  // screen position just after the line's last text
    // log mode: the progress value not written yet
    bool has_pending_ = false;
    Cursor pending_at_;
    std::string pending_;
    long long last_progress_ms_ = 0;
    bool progress_written_ = false;

    // terminal mode: the window's size (0 when not known), the rows of
    // the window that hold text, and the status line
    int window_rows_ = 0;
    int window_columns_ = 0;
    bool row_has_text_[kStatusRow + 1] = {};
    ProgressMeter meter_;
    std::function<long long()> status_ms_;
    bool status_shown_ = false;
    int status_row_ = 0;
    std::string status_text_;    // the line shown, or to show again
    bool status_stays_ = false;  // the abort's line: not cleared at the end
};

}  // namespace platform
