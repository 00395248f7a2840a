// The current folder held by one run at a time: two runs in one folder
// would write each other's "Exit.trc" and mix their trace lines. The lock
// is the kernel's (flock on the folder itself), so it needs no file, works
// in a read-only folder, and goes with the process that holds it, however
// that process ends: a killed run leaves nothing that blocks the next.
// A folder that cannot be opened (no read permission) is locked through
// the file "dwl.lock" in it instead, which stays there.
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
    // it can be locked neither way (why() says why); a run must not go on.
    Result acquire(const char* folder = ".");
    void release();
    const std::string& why() const { return why_; }

private:
    Result lock(int fd, const char* what);
    int fd_ = -1;
    std::string why_;
};

}  // namespace platform
