#include "platform/atomic_file.h"

#include "platform/signal_report.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace platform {

namespace {

// The temporary name beside base: ".base.XXXXXX", base shortened so that
// the name stays within what a folder entry may hold.
std::string temporary_name(const std::string& dir, const std::string& base) {
    const size_t room = NAME_MAX - 8;  // the dot before, ".XXXXXX" after
    return dir + "." + base.substr(0, room) + ".XXXXXX";
}

bool same_file(const struct stat& a, int fd) {
    struct stat b;
    return fstat(fd, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The path a chain of symbolic links ends at (itself when it is none); the
// end need not exist. Empty, with errno, on a loop or an unreadable link.
std::string link_target(std::string path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::vector<char> buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
        ssize_t n = readlink(path.c_str(), buf.data(), buf.size());
        if (n < 0) return "";
        std::string target(buf.data(), static_cast<size_t>(n));
        size_t slash = path.rfind('/');
        if (target[0] != '/' && slash != std::string::npos)
            target = path.substr(0, slash + 1) + target;
        path = target;
    }
    errno = ELOOP;
    return "";
}

}  // namespace

int write_all(int fd, const char* p, size_t left) {
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        p += n;
        left -= static_cast<size_t>(n);
    }
    return 0;
}

NamedFileTarget named_file_target(const std::string& path) {
    NamedFileTarget t;
    t.path = path;
    struct stat st;
    bool exists = stat(path.c_str(), &st) == 0;
    if (exists && (same_file(st, STDOUT_FILENO) || same_file(st, STDERR_FILENO))) {
        t.kind = NamedFileTarget::Kind::Descriptor;
        t.fd = same_file(st, STDOUT_FILENO) ? STDOUT_FILENO : STDERR_FILENO;
    } else if (exists && S_ISDIR(st.st_mode)) {
        t.error = EISDIR;
    } else if (exists && !S_ISREG(st.st_mode)) {
        t.kind = NamedFileTarget::Kind::Open;
    } else {
        std::string target = link_target(path);
        if (target.empty()) {
            t.error = errno ? errno : ELOOP;
        } else {
            t.kind = NamedFileTarget::Kind::Replace;
            t.path = target;
        }
    }
    return t;
}

bool write_named_file(const std::string& path, const std::string& text, std::string* error) {
    NamedFileTarget t = named_file_target(path);
    int failure = 0;
    switch (t.kind) {
        case NamedFileTarget::Kind::Replace: return write_file_atomically(t.path, text, error);
        case NamedFileTarget::Kind::Descriptor:
            failure = write_all(t.fd, text.data(), text.size());
            break;
        case NamedFileTarget::Kind::Open: {
            // Without a delay: a FIFO that nobody reads refuses at once instead
            // of holding the run.
            int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            if (fd < 0) {
                failure = errno;
            } else {
                int flags = fcntl(fd, F_GETFL);
                if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
                failure = write_all(fd, text.data(), text.size());
                if (close(fd) != 0 && !failure) failure = errno;
            }
            break;
        }
        case NamedFileTarget::Kind::Refused:
            if (t.error == EISDIR) {
                failure = EISDIR;
                break;
            }
            *error = std::string("its link cannot be followed (") + strerror(t.error) + ")";
            return false;
    }
    if (failure == ENXIO)
        *error = "no program reads it";
    else if (failure)
        *error = strerror(failure);
    return failure == 0;
}

std::string temporary_name_beside(const std::string& path) {
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    return temporary_name(dir, base);
}

bool write_file_atomically(const std::string& path, const std::string& text, std::string* error) {
    // A fatal signal waits for the end of the write: it never leaves the
    // temporary file behind.
    FatalSignalsHeld held;
    std::string name = temporary_name_beside(path);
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

    int failure = write_all(fd, text.data(), text.size());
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
