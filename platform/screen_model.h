// An 80 x 25 text screen that behaves like the DOS console: a newline goes
// to column 1 of the next row, text wraps at column 80, and writing past
// the bottom row scrolls the screen up. Tests read it cell by cell; the
// simulator writes it out after a run.
#pragma once
#include <string>

#include "platform/platform.h"

namespace platform {

class ScreenModel : public Screen {
public:
    static constexpr int kColumns = 80;
    static constexpr int kRows = 25;

    ScreenModel() { clear(); }
    void clear() override;
    void gotoxy(int column, int row) override;
    void write(const char* text) override;

    char cell(int column, int row) const;  // 1-based; ' ' outside the screen
    std::string row_text(int row) const;   // trailing blanks trimmed
    std::string text(int column, int row, int length) const;
    std::string dump() const;  // every row, trimmed, one per line
    int column() const { return col_ + 1; }
    int row() const { return row_ + 1; }

private:
    void put(char c);
    void newline();
    char cells_[kRows][kColumns];
    int col_ = 0, row_ = 0;
};

// Sends every operation to two screens (the model and the terminal, in the
// simulator).
class TeeScreen : public Screen {
public:
    TeeScreen(Screen* a, Screen* b) : a_(a), b_(b) {}
    void clear() override {
        a_->clear();
        b_->clear();
    }
    void gotoxy(int c, int r) override {
        a_->gotoxy(c, r);
        b_->gotoxy(c, r);
    }
    void write(const char* t) override {
        a_->write(t);
        b_->write(t);
    }
    void write_progress(const char* t) override {
        a_->write_progress(t);
        b_->write_progress(t);
    }
    void progress(const Progress& p) override {
        a_->progress(p);
        b_->progress(p);
    }
    void tick() override {
        a_->tick();
        b_->tick();
    }
    void finish() override {
        a_->finish();
        b_->finish();
    }

private:
    Screen* a_;
    Screen* b_;
};

}  // namespace platform
