// The logic waits by reading a status register in a loop and says nothing
// of it: a port sees the loop only in the order of the accesses. A read of
// LSR or MSR that follows a read of the same register, with no access
// between, is taken as the loop's next turn, and only such a read waits
// (in the kernel, or asleep) for what the loop waits for; the first read
// of a loop answers at once. Any other access, a write included, ends the
// loop. So the order of the logic's reads decides when a port waits (see
// tests/platform/linux/test_poll_loop.cpp), not the state its registers show.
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
