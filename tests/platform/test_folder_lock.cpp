// One run per folder also where the folder cannot be opened for its lock
// (write and search permission, no read: mode 0300): the lock is then taken
// on a lock file in it, and a second taker is kept out just the same.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "platform/folder_lock.h"
#include "tests/support/child_process.h"
#include "tests/support/scratch_dir.h"

namespace {

using platform::FolderLock;

// A folder of the given mode owned by the unprivileged user (root passes
// every file mode, so the checks run as nobody then); its mode is put back
// on destruction, so that it can be removed.
class FolderOfMode {
public:
    explicit FolderOfMode(mode_t mode) : path_(dir_.file("line")) {
        EXPECT_EQ(mkdir(path_.c_str(), 0700), 0);
        if (geteuid() == 0) {
            EXPECT_EQ(chown(path_.c_str(), testsupport::kNobody, testsupport::kNobody), 0);
        }
        EXPECT_EQ(chmod(path_.c_str(), mode), 0);
    }
    ~FolderOfMode() { chmod(path_.c_str(), 0700); }
    const std::string& path() const { return path_; }

private:
    testsupport::TempDir dir_;
    std::string path_;
};

// Runs body in a child as that user: its result, or kNoUser when the
// child cannot become that user.
constexpr int kNoUser = 10;
int as_user(const std::function<int()>& body) {
    testsupport::ChildEnd end = testsupport::run_in_child(
        [&body]() -> int {
            if (!testsupport::become_unprivileged()) _exit(kNoUser);
            _exit(body());
        },
        30);
    return end.value;
}

// Write and search permission, no read: locked through dwl.lock, and a
// second taker is kept out until the first lets go.
TEST(FolderLock, AFolderThatCannotBeReadIsLockedThroughAFile) {
    FolderOfMode folder(0300);
    const char* path = folder.path().c_str();
    int result = as_user([path] {
        FolderLock first, second;
        if (first.acquire(path) != FolderLock::Result::Held) return 1;
        if (second.acquire(path) != FolderLock::Result::Busy) return 2;
        first.release();
        return second.acquire(path) == FolderLock::Result::Held ? 0 : 3;
    });
    if (result == kNoUser) GTEST_SKIP() << "cannot switch to an unprivileged user here";
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(testsupport::file_exists(folder.path() + "/dwl.lock"));
}

// Neither the folder nor a lock file in it: the lock is unavailable, with
// the reason, and the caller must not go on.
TEST(FolderLock, AFolderThatCanBeNeitherOpenedNorWrittenIsUnavailable) {
    FolderOfMode folder(0100);
    const char* path = folder.path().c_str();
    int result = as_user([path] {
        FolderLock lock;
        if (lock.acquire(path) != FolderLock::Result::Unavailable) return 1;
        return lock.why().find("dwl.lock") != std::string::npos ? 0 : 2;
    });
    if (result == kNoUser) GTEST_SKIP() << "cannot switch to an unprivileged user here";
    EXPECT_EQ(result, 0);
}

}  // namespace
