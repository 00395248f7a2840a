// A screen that records what is written to it, in order: a clear shows as
// "<clear>", a cursor move as "<goto c,r>" when asked for, and the
// per-record progress texts (the spinner, the running address) are kept
// apart, one entry each.
#pragma once
#include <string>
#include <vector>

#include "platform/platform.h"

namespace testsupport {

struct RecordingScreen : platform::Screen {
    std::string text;
    std::vector<std::string> progress;
    bool show_goto = false;

    void clear() override { text += "<clear>"; }
    void gotoxy(int column, int row) override {
        if (show_goto) text += "<goto " + std::to_string(column) + "," + std::to_string(row) + ">";
    }
    void write(const char* t) override { text += t; }
    void write_progress(const char* t) override { progress.push_back(t); }
};

}  // namespace testsupport
