// How a poll loop on MSR waits for a CTS change without missing its
// moment and without spinning for the whole run.
//
// The module changes CTS when a byte it was sent has arrived, so the port
// knows when a change is due: when the last byte written has left the line
// (the bytes leave one after the other at 10 bit times each). With
// WaitStrategy::LineTimed a loop sleeps until a little before that moment,
// looks without sleeping while the change is due (about one byte time),
// then in short steps for a while (a USB adapter reports line changes only
// in its next status packet), then longer and longer. The sleeps learn how
// late the machine's timer wakes the program. A port whose changes keep
// coming after the due window (a USB adapter) stops looking without
// sleeping; one that is seen in it again starts again.
#pragma once
#include "platform/types.h"

namespace platform {
namespace linux_serial {

enum class WaitStrategy {
    // The first design: sleeps of kModemWaitMinUs doubling to
    // kModemWaitMaxUs whatever is due, LSR waits of kDataWaitUs, and a
    // poll before every write.
    Backoff,
    // Waits timed from the line (above); room to write and input are kept
    // in memory where nothing can have changed them.
    LineTimed,
    // Looks without ever sleeping: a whole core; the benchmarks' reference
    // for the fastest a host can react.
    Spin,
};

constexpr int kModemWaitMinUs = 50;
constexpr int kModemWaitMaxUs = 2000;
// With LineTimed, the longest a poll loop waits between two looks when
// nothing is due (a long wait: an answer that takes seconds, the erasure,
// a module that never answers). Every look costs a wake-up; input and room
// to send end a wait at once, and a line change that was not due is seen
// at most this much later.
constexpr int kLongWaitStepUs = 5000;
// After the due window, steps of this size for this long before backing off.
constexpr int kLateStepUs = 50;
constexpr long long kLateWindowUs = 20000;
// Looked for without sleeping this long after a byte has left the line,
// on top of one byte time (the module's reaction and the interrupt).
constexpr long long kDueSlackUs = 20;
constexpr int kLateChangesBeforeSleeping = 4;

class ModemWaitPlan {
public:
    explicit ModemWaitPlan(WaitStrategy strategy = WaitStrategy::LineTimed) : strategy_(strategy) {}

    WaitStrategy strategy() const { return strategy_; }
    // A byte was handed to the driver at now_us, to leave at baud.
    void byte_written(long long now_us, u32 baud);
    // A poll loop's first look (the previous access was another).
    void loop_started();
    // A look saw a change at now_us; after_pause: the loop had waited for
    // it (so now_us tells when it came).
    void change_seen(long long now_us, bool after_pause);
    // A look found nothing new at now_us: how long to sleep before the
    // next one (0: look again at once).
    int pause_us(long long now_us);
    // The pause that was to end at target_us ended at woke_us.
    void woke(long long target_us, long long woke_us);

    // Inspection.
    long long due_us() const { return due_ns_ / 1000; }
    // The end of the window in which the change is due.
    long long window_end_us() const { return (due_ns_ + byte_ns_) / 1000 + kDueSlackUs; }
    bool expecting() const { return expecting_; }
    bool looks_without_sleeping() const { return spin_ok_; }
    int wake_margin_us() const;

private:
    int backoff();

    WaitStrategy strategy_;
    long long due_ns_ = 0;    // when the last byte written has left the line
    long long byte_ns_ = 0;   // its length on the line
    bool expecting_ = false;  // a byte has been written since the last change
    bool spin_ok_ = true;     // changes come in the due window
    int late_changes_ = 0;    // in a row, after the due window
    int backoff_us_ = kModemWaitMinUs;
    double overshoot_us_ = 10;  // how late sleeps end, on average
};

}  // namespace linux_serial
}  // namespace platform
