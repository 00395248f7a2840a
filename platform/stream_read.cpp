/*
 * Drains a non-blocking descriptor into a string: it reads as long as data is ready, and only when
 * none is does it wait in short polls and check for a break or too long a silence.
 */
#include "platform/stream_read.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/monotonic_time.h"
#include "platform/platform.h"

namespace platform {

namespace {

// How often the wait looks at Ctrl-C and the silence.
constexpr int kStreamPollMs = 100;

constexpr long long kStreamSilenceNs = kStreamSilenceSeconds * 1000000000LL;

}  // namespace

int read_stream(int fd, size_t limit, std::string* bytes) {
    char buf[65536];
    const unsigned breaks = break_count();
    long long last_data = monotonic_ns();
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            last_data = monotonic_ns();
            bytes->append(buf, static_cast<size_t>(n));
            // Tested after the append, so on EFBIG the string already holds the excess, and bytes
            // it held before the call count towards the limit.
            if (bytes->size() > limit) return EFBIG;
            continue;
        }
        if (n == 0) return 0;  // the end: every writer has closed it
        if (errno != EAGAIN && errno != EINTR) return errno;
        struct pollfd p = {fd, POLLIN, 0};
        ::poll(&p, 1, kStreamPollMs);
        if (break_count() != breaks) return EINTR;
        if (monotonic_ns() - last_data >= kStreamSilenceNs) return ETIMEDOUT;
    }
}

}  // namespace platform
