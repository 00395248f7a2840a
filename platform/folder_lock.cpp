#include "platform/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/file_access.h"

namespace platform {

namespace {

const char kLockFileName[] = "dwl.lock";
// Every user who may run in the folder opens it: for reading is enough.
constexpr mode_t kLockFileMode = 0644;

// Whether a user who cannot read the folder may run in it: a class of users
// may write and search it but not read it, or an access control list may
// give some user just that.
bool writers_may_not_read(const char* folder) {
    struct stat st;
    if (::stat(folder, &st) != 0) return false;
    const mode_t classes[][3] = {
        {S_IRUSR, S_IWUSR, S_IXUSR}, {S_IRGRP, S_IWGRP, S_IXGRP}, {S_IROTH, S_IWOTH, S_IXOTH}};
    for (const mode_t* c : classes)
        if (!(st.st_mode & c[0]) && (st.st_mode & c[1]) && (st.st_mode & c[2])) return true;
    return ::getxattr(folder, "system.posix_acl_access", nullptr, 0) > 0;
}

int open_existing(const std::string& path) {
    const int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = ::open(path.c_str(), O_RDWR | flags);
    // Another user's lock file: reading is enough to lock it.
    if (fd < 0 && (errno == EACCES || errno == EROFS)) fd = ::open(path.c_str(), O_RDONLY | flags);
    return fd;
}

// Why an existing lock file cannot be opened, and what to do about it.
std::string lock_file_refusal(const std::string& path, const std::string& shown, int error) {
    struct stat st;
    if (error == ELOOP)
        return shown + " is a symbolic link, which the lock does not follow: remove it";
    if (error == EACCES && ::lstat(path.c_str(), &st) == 0) {
        char mode[8];
        snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return shown + " belongs to " + user_name(st.st_uid) + " (mode " + mode +
               ") and cannot be opened by this user, " + user_name(::geteuid()) + " (" +
               strerror(error) + "): its owner can let every user read it (chmod a+r " + shown +
               ") or remove it; it holds no data";
    }
    return shown + " cannot be opened (" + strerror(error) + ")";
}

}  // namespace

FolderLock::FileOpen FolderLock::open_lock_file(const std::string& path, const std::string& shown,
                                                int* fd, std::string* problem) {
    *fd = open_existing(path);
    if (*fd < 0 && errno == ENOENT) {
        *fd =
            ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kLockFileMode);
        if (*fd >= 0) {
            ::fchmod(*fd, kLockFileMode);  // whatever this user's umask
        } else if (errno == EEXIST) {
            *fd = open_existing(path);  // made meanwhile by another run
        } else {
            *problem = strerror(errno);
            return FileOpen::NotMade;
        }
    }
    if (*fd < 0) {
        *problem = lock_file_refusal(path, shown, errno);
        return FileOpen::Refused;
    }
    struct stat st;
    if (::fstat(*fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(*fd);
        *fd = -1;
        *problem = shown + " is not a regular file: remove it";
        return FileOpen::Refused;
    }
    return FileOpen::Opened;
}

FolderLock::Result FolderLock::lock(int fd, const char* what, int* slot) {
    int r;
    do {
        r = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    if (r == 0) {
        *slot = fd;
        return Result::Held;
    }
    int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return Result::Busy;
    why_ = std::string(what) + " cannot be locked (" + strerror(error) + ")";
    return Result::Unavailable;
}

FolderLock::Result FolderLock::acquire(const char* folder) {
    release();
    why_.clear();
    const std::string path = std::string(folder) + "/" + kLockFileName;
    const std::string shown = full_path(strcmp(folder, ".") ? path : kLockFileName);
    int dir = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int folder_error = errno;
    struct stat st;
    // A user who cannot read the folder may run here: every run needs the
    // file. One that is there all the same is locked too (the folder's mode
    // may have changed while such a run holds it), where it can be opened.
    const bool file_needed = dir < 0 || writers_may_not_read(folder);
    const bool file_there = ::lstat(path.c_str(), &st) == 0;
    // The lock file first, then the folder, in every run.
    if (file_needed || file_there) {
        int fd = -1;
        std::string problem;
        switch (open_lock_file(path, shown, &fd, &problem)) {
            case FileOpen::Opened: {
                Result r = lock(fd, kLockFileName, &file_fd_);
                if (r == Result::Held) break;
                if (dir >= 0) ::close(dir);
                return r;
            }
            case FileOpen::NotMade:
                if (dir >= 0) break;  // read but not written: the folder's own lock
                why_ = std::string("the folder cannot be opened (") + strerror(folder_error) +
                       ") nor " + kLockFileName + " made in it (" + problem + ")";
                return Result::Unavailable;
            case FileOpen::Refused:
                if (!file_needed) break;
                if (dir >= 0) ::close(dir);
                why_ = problem;
                return Result::Unavailable;
        }
    }
    if (dir < 0) return Result::Held;
    Result r = lock(dir, "the folder", &folder_fd_);
    if (r != Result::Held) release();
    return r;
}

void FolderLock::release() {
    // Closing the last descriptor drops each lock.
    for (int* fd : {&file_fd_, &folder_fd_}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

}  // namespace platform
