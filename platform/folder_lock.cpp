/*
 * Holds a folder by an flock that lasts as long as one open descriptor. acquire() drops any
 * earlier hold, opens the folder itself or, failing that, a lock file inside it, and hands the
 * descriptor to lock(), which keeps it on success and closes it otherwise.
 */
#include "platform/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {
const char kLockFileName[] = "dwl.lock";
}

FolderLock::Result FolderLock::lock(int fd, const char* what) {
    int r;
    do {
        r = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    if (r == 0) {
        fd_ = fd;
        return Result::Held;
    }
    // Saved before close(), which may overwrite errno and so change both the Busy test and the
    // reason.
    int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return Result::Busy;
    why_ = std::string(what) + " cannot be locked (" + strerror(error) + ")";
    return Result::Unavailable;
}

FolderLock::Result FolderLock::acquire(const char* folder) {
    release();
    why_.clear();
    int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) return lock(fd, "the folder");
    int folder_error = errno;
    // A folder that may be written but not read: its lock file.
    std::string path = std::string(folder) + "/" + kLockFileName;
    // O_NOFOLLOW makes the open fail when this name is a symbolic link.
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) return lock(fd, kLockFileName);
    why_ = std::string("the folder cannot be opened (") + strerror(folder_error) + ") nor " +
           kLockFileName + " made in it (" + strerror(errno) + ")";
    return Result::Unavailable;
}

void FolderLock::release() {
    if (fd_ >= 0) ::close(fd_);  // closing the last descriptor drops the lock
    fd_ = -1;
}

}  // namespace platform
