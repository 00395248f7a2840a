/*
 * Sets up process-wide state: the first three descriptors, the handling of SIGPIPE and the limit
 * on open files. Filling the gaps in 0 to 2 relies on open taking the lowest free number, so it
 * walks upwards. The descriptor check works by trial: it counts, raises the soft limit only if the
 * count falls short, and counts again.
 */
#include "platform/standard_descriptors.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <vector>

#include <cerrno>

namespace platform {

void open_missing_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number: fd itself, as the lower ones are open.
        int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null < 0 || null == fd) continue;
        dup2(null, fd);
        close(null);
    }
}

void ignore_closed_readers() { signal(SIGPIPE, SIG_IGN); }

namespace {

// How many of `needed` descriptors can be opened now.
int free_descriptors(int needed) {
    std::vector<int> taken;
    for (int i = 0; i < needed; ++i) {
        // Each duplicate of descriptor 2 takes up a real slot, so descriptor 2 must be open. With
        // a limit of 256 and 250 in use, asking for 10 yields 6.
        int fd = fcntl(2, F_DUPFD_CLOEXEC, 0);
        if (fd < 0) break;
        taken.push_back(fd);
    }
    // The slots are given back before returning, so a good answer holds nothing for the caller.
    for (int fd : taken) close(fd);
    return static_cast<int>(taken.size());
}

}  // namespace

void raise_descriptor_limit() {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

bool reserve_descriptors(int needed, std::string* why) {
    if (free_descriptors(needed) >= needed) return true;
    raise_descriptor_limit();
    int free = free_descriptors(needed);
    if (free >= needed) return true;
    struct rlimit limit;
    getrlimit(RLIMIT_NOFILE, &limit);
    auto number = [](rlim_t v) {
        return v == RLIM_INFINITY ? std::string("unlimited") : std::to_string(v);
    };
    *why = "the run needs " + std::to_string(needed) + " more file descriptors, and only " +
           std::to_string(free) + " can be opened under the limit of " + number(limit.rlim_cur) +
           " (ulimit -n; hard limit " + number(limit.rlim_max) + ")";
    return false;
}

}  // namespace platform
