/*
 * Times how long a driver without room keeps its output queue from getting shorter, and gives the
 * device up at the limit.
 */
#include "platform/linux/transmit_room.h"

#include <cerrno>
#include <climits>

namespace platform {
namespace linux_serial {

bool TransmitRoom::stalled() {
    SerialSys& sys = device_.sys();
    long long now = sys.monotonic_us();
    int queued = 0;
    if (sys.output_queue(device_.fd(), &queued) != 0) queued = INT_MAX;
    // Any drop restarts the clock: 40 bytes down to 39 allows another 200000 us.
    if (stall_since_us_ < 0 || queued < stall_queue_) {
        stall_since_us_ = now;
        stall_queue_ = queued;
        return false;
    }
    if (now - stall_since_us_ < kTransmitStallUs) return false;
    device_.lose("does not take what is sent", ETIMEDOUT);
    return true;
}

}  // namespace linux_serial
}  // namespace platform
