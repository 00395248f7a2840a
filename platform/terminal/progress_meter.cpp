#include "platform/terminal/progress_meter.h"

#include <cstdio>

namespace platform {

namespace {

constexpr double kBitsPerByte = 10;  // start bit, 8 data bits, stop bit

// Bytes of the file per second that the protocol allows; 0 when not known.
double protocol_rate(const Progress& p) {
    if (p.baud == 0 || p.record_bytes == 0 || p.record_cost == 0) return 0;
    // At 9600 baud, 128 file bytes at a cost of 132 give 960 * 128 / 132, about 931 B/s.
    return p.baud / kBitsPerByte * p.record_bytes / p.record_cost;
}

std::string rate_text(double rate) {
    char buf[32];
    if (rate < 0)
        snprintf(buf, sizeof buf, "-- B/s");
    else if (rate < 10000)
        snprintf(buf, sizeof buf, "%.0f B/s", rate);
    else
        snprintf(buf, sizeof buf, "%.1f kB/s", rate / 1000);
    return buf;
}

std::string fit(std::string text) {
    if (text.size() > ProgressMeter::kMaxWidth) text.resize(ProgressMeter::kMaxWidth);
    return text;
}

std::string time_text(double seconds) {
    char buf[32];
    if (seconds < 0) return "--:--";
    long s = static_cast<long>(seconds + 0.5);
    if (s >= 3600)
        snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
    return buf;
}

}  // namespace

std::string progress_text(const Progress& p, double rate, double seconds_left) {
    u32 done = p.done < p.total ? p.done : p.total;
    unsigned percent =
        p.total ? static_cast<unsigned>(static_cast<unsigned long long>(done) * 100 / p.total)
                : 100;
    char buf[160];
    snprintf(buf, sizeof buf, "%-10.10s %3u %%  %lu / %lu bytes  %s  %s left", p.stage, percent,
             static_cast<unsigned long>(done), static_cast<unsigned long>(p.total),
             rate_text(rate).c_str(), time_text(seconds_left).c_str());
    return fit(buf);
}

const char kNoModuleLeftText[] = "No module left in the run: every module has failed";

std::string erasing_text(const char* stage, int modules, long long elapsed_s) {
    char who[48];
    if (modules < 0)
        snprintf(who, sizeof who, "the modules are erasing their FLASH");
    else if (modules == 1)
        snprintf(who, sizeof who, "1 module is erasing its FLASH");
    else
        snprintf(who, sizeof who, "%d modules are erasing their FLASH", modules);
    char buf[160];
    snprintf(buf, sizeof buf, "%-10.10s %s  %s elapsed", stage, who,
             time_text(static_cast<double>(elapsed_s)).c_str());
    return fit(buf);
}

std::string aborted_text(const char* stage) {
    return fit(std::string("Aborted by the operator at stage ") + stage + ": no Exit.trc written");
}

std::string ProgressMeter::update(const Progress& p, long long now_ms) {
    if (p.kind == ProgressKind::Aborted) {
        reset();
        return aborted_text(p.stage);
    }
    if (p.modules == 0) {
        reset();
        return kNoModuleLeftText;
    }
    if (p.kind == ProgressKind::Erasing) {
        if (!waiting_ || wait_stage_ != p.stage) {
            waiting_ = true;
            wait_stage_ = p.stage;
            wait_start_ms_ = now_ms;
        }
        started_ = false;
        wait_modules_ = p.modules;
        wait_shown_s_ = (now_ms - wait_start_ms_) / 1000;
        return erasing_text();
    }
    waiting_ = false;
    return sending(p, now_ms);
}

std::string ProgressMeter::tick(long long now_ms) {
    if (!waiting_) return "";
    long long s = (now_ms - wait_start_ms_) / 1000;
    if (s == wait_shown_s_) return "";
    wait_shown_s_ = s;
    return erasing_text();
}

std::string ProgressMeter::erasing_text() const {
    return platform::erasing_text(wait_stage_.c_str(), wait_modules_, wait_shown_s_);
}

std::string ProgressMeter::sending(const Progress& p, long long now_ms) {
    bool new_stage = !started_ || stage_ != p.stage || total_ != p.total || p.done < last_done_;
    if (new_stage) {
        started_ = true;
        stage_ = p.stage;
        total_ = p.total;
        first_done_ = p.done;
        start_ms_ = now_ms;
    }
    bool last = p.done >= p.total;
    bool was_last = !new_stage && last_done_ >= total_;
    last_done_ = p.done;
    if (was_last) return "";  // the end of the stage is on the line already
    if (!new_stage && !last && now_ms - drawn_ms_ < kRefreshMs) return "";
    drawn_ms_ = now_ms;

    double elapsed = static_cast<double>(now_ms - start_ms_);
    double measured = elapsed > 0 ? (p.done - first_done_) * 1000.0 / elapsed : -1;
    double expected = protocol_rate(p);
    double pace;  // what the time left counts with
    if (expected > 0 && measured >= 0)
        pace = (expected * kTrustMs + measured * elapsed) / (kTrustMs + elapsed);
    else
        pace = expected > 0 ? expected : measured;
    double left = last ? 0 : pace > 0 ? (p.total - p.done) / pace : -1;
    return progress_text(p, measured >= 0 ? measured : expected > 0 ? expected : -1, left);
}

}  // namespace platform
