#include "platform/atomic_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace platform {

bool write_file_atomically(const std::string& path, const std::string& text, std::string* error) {
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string name = dir + "." + base + ".XXXXXX";
    std::vector<char> temp(name.begin(), name.end());
    temp.push_back('\0');
    int fd = mkstemp(temp.data());
    if (fd < 0) {
        *error =
            std::string("cannot create a temporary file in its folder (") + strerror(errno) + ")";
        return false;
    }
    // As an ordinary new file would be: rw for all, less the umask.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);

    const char* p = text.data();
    size_t left = text.size();
    int failure = 0;
    while (left > 0 && !failure) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            failure = n < 0 ? errno : EIO;
            break;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    if (!failure && fsync(fd) != 0 && errno != EINVAL) failure = errno;
    if (close(fd) != 0 && !failure) failure = errno;
    if (!failure && rename(temp.data(), path.c_str()) != 0) failure = errno;
    if (failure) {
        unlink(temp.data());
        *error = strerror(failure);
        return false;
    }
    return true;
}

}  // namespace platform
