// The current folder held by one run at a time: two runs in one folder
// would write each other's "Exit.trc" and mix their trace lines. The lock
// is the kernel's (flock), so it goes with the process that holds it,
// however that process ends: a killed run leaves nothing that blocks the
// next.
//
// Every run in a folder must take the same lock, whoever runs it. A user
// who can read the folder locks the folder itself, which needs no file and
// works in a read-only folder; one who cannot read it (a folder of mode
// 0300, 0333, or 0733 for the others) can only lock a file in it,
// "dwl.lock". So wherever such a user could run (the folder's mode lets a
// class of users write and search it but not read it, or an access control
// list decides), and wherever dwl.lock already is, every run locks
// dwl.lock, and the folder as well when it can be read. dwl.lock is made
// readable by every user (flock needs only a descriptor open for reading)
// and stays. A user who can neither write the folder nor finds dwl.lock in
// it locks the folder alone; such a run can make no file there.
#pragma once
#include <string>

namespace platform {

class FolderLock {
public:
    enum class Result { Held, Busy, Unavailable };
    FolderLock() = default;
    ~FolderLock() { release(); }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // Takes the folder (the current one by default) without waiting.
    // Busy: another process (or another FolderLock) holds it. Unavailable:
    // it cannot be locked (why() says why and what to do); a run must not
    // go on.
    Result acquire(const char* folder = ".");
    void release();
    const std::string& why() const { return why_; }

private:
    enum class FileOpen { Opened, NotMade, Refused };
    // dwl.lock at path (shown as `shown`), opened or made: *fd, or what
    // is wrong in *problem.
    FileOpen open_lock_file(const std::string& path, const std::string& shown, int* fd,
                            std::string* problem);
    // Locks fd without waiting; held, it is kept in *slot, else closed.
    Result lock(int fd, const char* what, int* slot);
    int file_fd_ = -1;    // dwl.lock, where it is taken
    int folder_fd_ = -1;  // the folder, where it can be read
    std::string why_;
};

}  // namespace platform
