// A pipe already holding some bytes, its writing end closed, named as a
// shell's process substitution names it ("/dev/fd/N"). A child started
// after it inherits the reading end under the same name.
#pragma once
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace testsupport {

class FilledPipe {
public:
    explicit FilledPipe(const std::string& bytes) {
        int fds[2];
        if (pipe(fds) != 0) std::abort();
        read_end_ = fds[0];
        // Smaller than a pipe holds, so that it is written at once.
        if (bytes.size() > 16384 ||
            write(fds[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            std::abort();
        close(fds[1]);
    }
    ~FilledPipe() { close(read_end_); }
    FilledPipe(const FilledPipe&) = delete;
    FilledPipe& operator=(const FilledPipe&) = delete;
    std::string path() const { return "/dev/fd/" + std::to_string(read_end_); }

private:
    int read_end_ = -1;
};

}  // namespace testsupport
