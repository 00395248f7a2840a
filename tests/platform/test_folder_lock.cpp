// One run per folder, whoever runs it. A folder that cannot be opened for
// its lock (write and search permission, no read: mode 0300) is locked on a
// lock file in it, and a second taker is kept out just the same; where
// such a user could run, every user takes that same lock file, which every
// one of them can open. The cases with two users run as root, each user a
// child with its own ids.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "platform/file_access.h"
#include "platform/folder_lock.h"
#include "tests/support/child_process.h"
#include "tests/support/scratch_dir.h"

namespace {

using platform::FolderLock;
using testsupport::kNobody;
using testsupport::kOtherUser;

constexpr uid_t kRoot = 0;

// A folder of the given mode and owner (root passes every file mode, so
// the checks run as other users then); its mode is put back on
// destruction, so that it can be removed.
class FolderOfMode {
public:
    FolderOfMode(mode_t mode, uid_t owner = kNobody) : path_(dir_.file("line")) {
        EXPECT_EQ(mkdir(path_.c_str(), 0700), 0);
        if (geteuid() == 0) {
            EXPECT_EQ(chown(path_.c_str(), owner, owner), 0);
        }
        EXPECT_EQ(chmod(path_.c_str(), mode), 0);
    }
    ~FolderOfMode() { chmod(path_.c_str(), 0700); }
    const std::string& path() const { return path_; }
    std::string lock_file() const { return path_ + "/dwl.lock"; }

private:
    testsupport::TempDir dir_;
    std::string path_;
};

// Runs body in a child as that user (nobody by default, or the user this
// process is when it is not root): its result, or kNoUser when the child
// cannot become that user.
constexpr int kNoUser = 10;
int as_user(const std::function<int()>& body, uid_t uid = kNobody) {
    testsupport::ChildEnd end = testsupport::run_in_child(
        [&body, uid]() -> int {
            bool became = geteuid() != 0 ? uid == kNobody
                          : uid == kRoot ? true
                                         : testsupport::become_user(uid);
            if (!became) _exit(kNoUser);
            _exit(body());
        },
        30);
    return end.value;
}

// A child that takes the folder's lock as a user and holds it until the
// object goes.
class HolderAs {
public:
    HolderAs(uid_t uid, const std::string& folder) {
        if (pipe(result_) != 0 || pipe(release_) != 0) return;
        pid_ = testsupport::start_child([&]() -> int {
            close(result_[0]);
            close(release_[1]);
            char r = 'u';
            if (uid == kRoot || testsupport::become_user(uid)) {
                FolderLock lock;
                FolderLock::Result got = lock.acquire(folder.c_str());
                r = got == FolderLock::Result::Held   ? 'h'
                    : got == FolderLock::Result::Busy ? 'b'
                                                      : 'x';
                if (write(result_[1], &r, 1) != 1) _exit(1);
                char c;
                while (read(release_[0], &c, 1) > 0) {
                }
                _exit(0);
            }
            if (write(result_[1], &r, 1) != 1) _exit(1);
            _exit(0);
        });
        close(result_[1]);
        close(release_[0]);
        if (read(result_[0], &got_, 1) != 1) got_ = '?';
        close(result_[0]);
    }
    ~HolderAs() {
        close(release_[1]);
        testsupport::wait_child(pid_, 10);
    }
    bool holds() const { return got_ == 'h'; }
    char got() const { return got_; }

private:
    int result_[2] = {-1, -1};
    int release_[2] = {-1, -1};
    pid_t pid_ = -1;
    char got_ = '?';
};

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
    EXPECT_TRUE(testsupport::file_exists(folder.lock_file()));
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

// A folder that every user who may write it may also read needs no file:
// the folder itself is locked.
TEST(FolderLock, AFolderItsWritersCanReadIsLockedWithoutAFile) {
    for (mode_t mode : {0700, 0755, 01777}) {
        SCOPED_TRACE(mode);
        FolderOfMode folder(mode, kRoot);
        FolderLock first, second;
        ASSERT_EQ(first.acquire(folder.path().c_str()), FolderLock::Result::Held) << first.why();
        EXPECT_EQ(second.acquire(folder.path().c_str()), FolderLock::Result::Busy);
        EXPECT_FALSE(testsupport::file_exists(folder.lock_file()));
    }
}

// Two users in one folder where one of them cannot read it: whichever holds
// the folder, the other is kept out (each run used to lock a different
// thing there, and so excluded nothing).
struct TwoUsersCase {
    const char* name;
    mode_t mode;
    uid_t owner;
    uid_t first, second;
};
const TwoUsersCase kTwoUsers[] = {
    {"0300 of nobody: root, then nobody", 0300, kNobody, kRoot, kNobody},
    {"0300 of nobody: nobody, then root", 0300, kNobody, kNobody, kRoot},
    {"0333 of root: root, then nobody", 0333, kRoot, kRoot, kNobody},
    {"0333 of root: nobody, then root", 0333, kRoot, kNobody, kRoot},
    {"0733 of root: root, then nobody", 0733, kRoot, kRoot, kNobody},
    {"0733 of root: nobody, then root", 0733, kRoot, kNobody, kRoot},
    {"0733 of root: nobody, then another user", 0733, kRoot, kNobody, kOtherUser},
    {"0733 of nobody: nobody, then another user", 0733, kNobody, kNobody, kOtherUser},
};

void PrintTo(const TwoUsersCase& c, std::ostream* os) { *os << c.name; }

class TwoUsersInOneFolder : public ::testing::TestWithParam<TwoUsersCase> {};

TEST_P(TwoUsersInOneFolder, WhoeverHoldsItKeepsTheOtherOut) {
    if (geteuid() != 0) GTEST_SKIP() << "two users in one folder need root to become them";
    const TwoUsersCase& c = GetParam();
    FolderOfMode folder(c.mode, c.owner);
    const std::string path = folder.path();
    {
        HolderAs first(c.first, path);
        ASSERT_TRUE(first.holds()) << "the first user got '" << first.got() << "'";
        int second = as_user(
            [&path] {
                FolderLock lock;
                FolderLock::Result r = lock.acquire(path.c_str());
                return r == FolderLock::Result::Busy ? 0 : r == FolderLock::Result::Held ? 1 : 2;
            },
            c.second);
        EXPECT_EQ(second, 0) << "1: the second user took the folder too; 2: unavailable";
    }
    // Once the first has let go, the second takes it.
    HolderAs second(c.second, path);
    EXPECT_TRUE(second.holds()) << "the second user got '" << second.got() << "'";
}

INSTANTIATE_TEST_SUITE_P(Modes, TwoUsersInOneFolder, ::testing::ValuesIn(kTwoUsers));

// The lock file one user made (under a umask that keeps others out) serves
// every later user, and keeps them apart.
TEST(FolderLock, TheLockFileOneUserMadeServesEveryOther) {
    if (geteuid() != 0) GTEST_SKIP() << "two users in one folder need root to become them";
    FolderOfMode folder(0333, kRoot);
    const std::string path = folder.path();
    ASSERT_EQ(as_user([&path] {
                  umask(077);
                  FolderLock lock;
                  return lock.acquire(path.c_str()) == FolderLock::Result::Held ? 0 : 1;
              }),
              0);
    struct stat st;
    ASSERT_EQ(stat(folder.lock_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_mode & 0777, 0644u) << "readable by every user, whatever the umask";
    HolderAs other(kOtherUser, path);
    ASSERT_TRUE(other.holds()) << "another user got '" << other.got() << "'";
    EXPECT_EQ(as_user([&path] {
                  FolderLock lock;
                  return lock.acquire(path.c_str()) == FolderLock::Result::Busy ? 0 : 1;
              }),
              0);
}

// A lock file that another user cannot open: refused with the file, its
// owner and what to do.
TEST(FolderLock, ALockFileThatCannotBeOpenedIsRefusedWithItsOwnerAndTheRemedy) {
    if (geteuid() != 0) GTEST_SKIP() << "two users in one folder need root to become them";
    FolderOfMode folder(0333, kRoot);
    testsupport::write_file(folder.lock_file(), "");
    ASSERT_EQ(chown(folder.lock_file().c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(chmod(folder.lock_file().c_str(), 0600), 0);
    const std::string path = folder.path();
    const std::string file = folder.lock_file();
    int result = as_user(
        [&path, &file] {
            FolderLock lock;
            if (lock.acquire(path.c_str()) != FolderLock::Result::Unavailable) return 1;
            const std::string& why = lock.why();
            for (const std::string& part :
                 {file + " belongs to " + platform::user_name(kNobody) + " (mode 0600)",
                  std::string("cannot be opened by this user"), std::string("Permission denied"),
                  "its owner can let every user read it (chmod a+r " + file + ") or remove it"})
                if (why.find(part) == std::string::npos) {
                    fprintf(stderr, "\"%s\" is not in: %s\n", part.c_str(), why.c_str());
                    return 2;
                }
            return 0;
        },
        kOtherUser);
    EXPECT_EQ(result, 0);
}

// Where every user who may write the folder may read it, a lock file that
// this user cannot open is not needed: the folder's own lock serves, and
// still keeps out a run that holds it.
TEST(FolderLock, ALockFileNotNeededThatCannotBeOpenedLeavesTheFolderLock) {
    if (geteuid() != 0) GTEST_SKIP() << "two users in one folder need root to become them";
    FolderOfMode folder(0777, kRoot);
    testsupport::write_file(folder.lock_file(), "");
    ASSERT_EQ(chown(folder.lock_file().c_str(), kOtherUser, kOtherUser), 0);
    ASSERT_EQ(chmod(folder.lock_file().c_str(), 0600), 0);
    const std::string path = folder.path();
    auto take = [&path] {
        FolderLock lock;
        FolderLock::Result r = lock.acquire(path.c_str());
        return r == FolderLock::Result::Held ? 0 : r == FolderLock::Result::Busy ? 1 : 2;
    };
    EXPECT_EQ(as_user(take), 0);
    FolderLock root;
    ASSERT_EQ(root.acquire(path.c_str()), FolderLock::Result::Held) << root.why();
    EXPECT_EQ(as_user(take), 1);
}

}  // namespace
