// A file written whole or not at all ("Exit.trc"): a write that fails, on
// a full disk as under a file size limit, or a name that cannot be taken,
// is said and leaves the old file as it was and no temporary file beside
// it; one that works leaves only the new file.
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/atomic_file.h"
#include "tests/support/child_process.h"
#include "tests/support/scratch_dir.h"

namespace {

using testsupport::names_in;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

struct AtomicWriteCase {
    const char* name;
    std::function<void(const TempDir&)> lay;  // what the folder holds before
    bool no_room;                               // every byte written is refused
    const char* error;                          // "" when the write works
};

std::vector<AtomicWriteCase> atomic_write_rows() {
    auto old_file = [](const TempDir& d) { write_file(d.file("Exit.trc"), "5"); };
    return {
        {"a first file", [](const TempDir&) {}, false, ""},
        {"an old file replaced", old_file, false, ""},
        {"no room for the bytes, as on a full disk", old_file, true, "File too large"},
        {"a folder of that name", [](const TempDir& d) { mkdir(d.file("Exit.trc").c_str(), 0755); },
         false, "Is a directory"},
    };
}

void PrintTo(const AtomicWriteCase& c, std::ostream* os) { *os << c.name; }

class AtomicWrite : public ::testing::TestWithParam<AtomicWriteCase> {};

TEST_P(AtomicWrite, TheFileIsWholeOrAsItWas) {
    const AtomicWriteCase& c = GetParam();
    TempDir folder, results;
    c.lay(folder);
    const std::string path = folder.file("Exit.trc");
    struct stat st;
    const bool was_file = lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    const std::string before = was_file ? read_file(path) : "";
    const std::string said = results.file("error");
    // In a child: the file size limit is the child's only.
    testsupport::ChildEnd end = testsupport::run_in_child(
        [&]() -> int {
            struct rlimit limit;
            getrlimit(RLIMIT_FSIZE, &limit);
            const struct rlimit normal = limit;
            if (c.no_room) {
                signal(SIGXFSZ, SIG_IGN);
                limit.rlim_cur = 0;
                setrlimit(RLIMIT_FSIZE, &limit);
            }
            std::string error;
            bool written = platform::write_file_atomically(path, "2", &error);
            setrlimit(RLIMIT_FSIZE, &normal);
            write_file(said, error);
            return written ? 0 : 1;
        },
        30);
    const bool works = c.error[0] == '\0';
    EXPECT_TRUE(end.exited(works ? 0 : 1)) << end;
    EXPECT_EQ(read_file(said), c.error);
    EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"Exit.trc"})
        << "a temporary file left";
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    if (works) {
        EXPECT_EQ(read_file(path), "2");
    } else if (was_file) {
        EXPECT_EQ(read_file(path), before) << "the old file changed";
    } else {
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << "the folder was replaced";
    }
}

INSTANTIATE_TEST_SUITE_P(AtomicFile, AtomicWrite, ::testing::ValuesIn(atomic_write_rows()));

}  // namespace
