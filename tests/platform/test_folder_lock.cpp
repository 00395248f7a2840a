// One run per folder also where the folder cannot be opened for its lock
// (write and search permission, no read: mode 0300): the lock is then taken
// on a lock file in it, and a second taker is kept out just the same.
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/folder_lock.h"
#include "tests/support/child_process.h"
#include "tests/support/scratch_dir.h"

namespace {

using platform::FolderLock;

// 0: the first lock held and the second kept out; 1 to 4: which step failed;
// 10: the child could not become an unprivileged user (root passes every
// file mode, so the check runs as nobody then).
int lock_twice_as_user(const std::string& folder) {
    testsupport::ChildEnd end = testsupport::run_in_child(
        [&folder]() -> int {
            if (geteuid() == 0 &&
                (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
                _exit(10);
            FolderLock first, second;
            if (first.acquire(folder.c_str()) != FolderLock::Result::Held) _exit(1);
            if (second.acquire(folder.c_str()) != FolderLock::Result::Busy) _exit(2);
            first.release();
            if (second.acquire(folder.c_str()) != FolderLock::Result::Held) _exit(3);
            _exit(0);
        },
        30);
    return end.value;
}

TEST(FolderLock, AFolderThatCannotBeReadIsLockedThroughAFile) {
    testsupport::TempDir dir;
    std::string folder = dir.file("line");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    if (geteuid() == 0) {
        ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(chmod(folder.c_str(), 0300), 0);
    int result = lock_twice_as_user(folder);
    chmod(folder.c_str(), 0700);
    if (result == 10) GTEST_SKIP() << "cannot switch to an unprivileged user here";
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(testsupport::file_exists(folder + "/dwl.lock"));
}

// Neither the folder nor a lock file in it: the lock is unavailable, with
// the reason, and the caller must not go on.
TEST(FolderLock, AFolderThatCanBeNeitherOpenedNorWrittenIsUnavailable) {
    testsupport::TempDir dir;
    std::string folder = dir.file("line");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    if (geteuid() == 0) {
        ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(chmod(folder.c_str(), 0100), 0);
    testsupport::ChildEnd end = testsupport::run_in_child(
        [&folder]() -> int {
            if (geteuid() == 0 &&
                (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
                _exit(10);
            FolderLock lock;
            if (lock.acquire(folder.c_str()) != FolderLock::Result::Unavailable) _exit(1);
            _exit(lock.why().find("dwl.lock") != std::string::npos ? 0 : 2);
        },
        30);
    chmod(folder.c_str(), 0700);
    if (end.value == 10) GTEST_SKIP() << "cannot switch to an unprivileged user here";
    EXPECT_EQ(end.value, 0);
}

}  // namespace
