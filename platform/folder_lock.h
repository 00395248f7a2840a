// The current folder held by one run at a time: two runs in one folder
// would write each other's "Exit.trc" and mix their trace lines. The lock
// is the kernel's (flock on the folder itself), so it needs no file, works
// in a read-only folder, and goes with the process that holds it, however
// that process ends: a killed run leaves nothing that blocks the next.
#pragma once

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
    // the system cannot lock it (a file system without locks); the run
    // goes on unguarded then.
    Result acquire(const char* folder = ".");
    void release();

private:
    int fd_ = -1;
};

}  // namespace platform
