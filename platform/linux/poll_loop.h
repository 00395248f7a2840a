// The logic's poll loops, which a port sees only in the order of the
// accesses: a read of LSR or MSR right after a read of the same register is
// a loop's next turn, and only such a read waits; any other access, a write
// included, ends the loop. So the order of the logic's reads decides when a
// port waits (tests/platform/linux/test_poll_loop.cpp).
#pragma once

namespace platform {
namespace linux_serial {

class PollLoopGuess {
public:
    enum class Access { Other, LsrRead, MsrRead };

    // Notes an access; true when it is a poll loop's next turn.
    bool repeats(Access a) {
        bool repeated = a != Access::Other && a == last_;
        last_ = a;
        return repeated;
    }

private:
    Access last_ = Access::Other;
};

}  // namespace linux_serial
}  // namespace platform
