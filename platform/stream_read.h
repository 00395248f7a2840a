// Reading a stream (a pipe, a FIFO) whole without hanging on a writer that
// stays silent: the wait is in poll, where Ctrl-C and a silence of
// kStreamSilenceSeconds end it.
#pragma once
#include <cstddef>
#include <string>

namespace platform {

constexpr int kStreamSilenceSeconds = 10;

// Appends what fd gives to *bytes until every writer has closed it. fd must
// be without delay (O_NONBLOCK). 0, or why the read ended early: EFBIG once
// more than `limit` bytes came, EINTR for a Ctrl-C taken by the break hook
// meanwhile, ETIMEDOUT after kStreamSilenceSeconds without a byte, or the
// errno of a read that failed.
int read_stream(int fd, size_t limit, std::string* bytes);

}  // namespace platform
