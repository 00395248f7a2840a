// The operator's status line of a sending stage: the stage, the share of
// its bytes sent, the bytes sent of the total, the rate and the time left.
//
// The time left starts from the pace the protocol allows at the line's rate
// and moves to the pace measured since the stage began as the measurement
// grows. A line is due a few times a second at most, and always for the
// first and the last report of a stage.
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
    // Forgets the stage: the next report starts a new measurement.
    void reset() { started_ = false; }

private:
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

}  // namespace platform
