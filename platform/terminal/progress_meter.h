// The operator's status line. During a sending stage: the stage, the share
// of its bytes sent, the bytes sent of the total, the rate and the time
// left. During the erasure: how many modules are erasing and for how long.
// Once no module is left in the run, or the operator has aborted it: that.
//
// The time left starts from the pace the protocol allows at the line's rate
// and moves to the pace measured since the stage began as the measurement
// grows. A line is due a few times a second at most, and always for the
// first and the last report of a stage; during the erasure, each second.
#pragma once
#include <string>

#include "platform/platform.h"

namespace platform {

class ProgressMeter {
public:
    static constexpr long long kRefreshMs = 250;
    // How long a measurement weighs as much as the protocol's pace.
    static constexpr double kTrustMs = 2000;
    static constexpr size_t kMaxWidth = 79;

    // The line to draw for this report at now_ms, or "" when none is due.
    std::string update(const Progress& p, long long now_ms);
    // Between reports: the line again when the elapsed time it shows has
    // moved on to another second (the erasure); "" otherwise.
    std::string tick(long long now_ms);
    // Whether a clock is shown that tick() refreshes.
    bool waiting() const { return waiting_; }
    // Forgets the stage: the next report starts a new measurement.
    void reset() {
        started_ = false;
        waiting_ = false;
    }

private:
    std::string sending(const Progress& p, long long now_ms);
    std::string erasing_text() const;

    // the erasure
    bool waiting_ = false;
    std::string wait_stage_;
    int wait_modules_ = -1;
    long long wait_start_ms_ = 0;
    long long wait_shown_s_ = 0;  // the elapsed second on the line
    bool started_ = false;
    std::string stage_;
    u32 total_ = 0;
    u32 first_done_ = 0;  // bytes sent at the stage's first report
    u32 last_done_ = 0;
    long long start_ms_ = 0;
    long long drawn_ms_ = 0;
};

// The text of the status line; for its own tests. rate and seconds_left
// are negative when not known.
std::string progress_text(const Progress& p, double rate, double seconds_left);
// The line of the erasure: modules (-1 not known) erasing for elapsed_s.
std::string erasing_text(const char* stage, int modules, long long elapsed_s);
// The line once no module is left, and the line of an abort during stage.
extern const char kNoModuleLeftText[];
std::string aborted_text(const char* stage);

}  // namespace platform
