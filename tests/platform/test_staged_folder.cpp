// A set of files put in place as one folder: the previous set stays whole
// until the new one takes its place at once, a folder that holds other
// files is never replaced, and a set abandoned or cut by a fatal signal
// leaves nothing beside the folder.
#include "platform/staged_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/scratch_dir.h"

namespace {

using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

// Tells the set's own files by their "set." prefix. StagedFolder gets it as a callback beside the
// list of new files, so that set.c, which no new set names, still counts as replaceable while
// notes.txt makes begin refuse. The tests lay out a folder, stage files through path(), then
// commit, abandon or die by a signal, and compare what the folder and its parent hold.
bool own_name(const std::string& name) { return name.compare(0, 4, "set.") == 0; }

std::vector<std::string> sorted_names(const std::string& dir) {
    std::vector<std::string> names = testsupport::names_in(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// Leftovers are looked for as dot names in the parent of out, where the tests expect an empty list
// once a set is committed, refused, abandoned or cut off.
std::vector<std::string> hidden(const TempDir& d) {
    std::vector<std::string> out;
    for (const std::string& n : testsupport::names_in(d.path()))
        if (n[0] == '.') out.push_back(n);
    return out;
}

// Holds one file more than the new set of two, so a commit that merged the files instead of
// replacing the folder would leave set.c behind and fail.
void previous_set(const TempDir& d) {
    mkdir(d.file("out").c_str(), 0755);
    for (const char* n : {"set.a", "set.b", "set.c"}) write_file(d.file("out/") + n, "old\n");
}

struct StagedCase {
    const char* name;
    std::function<void(const TempDir&)> lay;
    // Matched as a part of begin's message. The empty string is found in any message, so the rows
    // that succeed pass the same check.
    const char* error;                  // begin's refusal; "" when it goes
    // Sorted, as sorted_names gives them. An empty list skips the comparison, which the row with a
    // plain file at out needs because there is no folder to list.
    std::vector<std::string> expected;  // what out holds afterwards
};

void PrintTo(const StagedCase& c, std::ostream* os) { *os << c.name; }

class Staged : public ::testing::TestWithParam<StagedCase> {};

TEST_P(Staged, TheNewSetTakesThePlaceWholeOrNothingChanges) {
    const StagedCase& c = GetParam();
    TempDir d;
    c.lay(d);
    const bool was = testsupport::file_exists(d.file("out"));
    const std::vector<std::string> before =
        was ? sorted_names(d.file("out")) : std::vector<std::string>{};
    // The trailing slash is deliberate: the other tests pass the same folder without one, and both
    // spellings must work.
    platform::StagedFolder folder(d.file("out") + "/", {"set.a", "set.b"}, &own_name);
    std::string error;
    bool begun = folder.begin(&error);
    EXPECT_EQ(begun, *c.error == '\0') << error;
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    // A refused row skips the writes and goes straight to the listing, which must still show the
    // files laid out before.
    if (begun) {
        write_file(folder.path("set.a"), "new a\n");
        write_file(folder.path("set.b"), "new b\n");
        // Both new files are already written here, so this listing shows that path() leads
        // somewhere other than out until commit.
        EXPECT_EQ(sorted_names(d.file("out")), before) << "nothing seen before the commit";
        ASSERT_TRUE(folder.commit(&error)) << error;
        EXPECT_EQ(read_file(d.file("out/set.a")), "new a\n");
    }
    if (!c.expected.empty()) {
        EXPECT_EQ(sorted_names(d.file("out")), c.expected);
    }
    EXPECT_EQ(hidden(d), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    StagedFolder, Staged,
    ::testing::Values(
        StagedCase{"no folder before", [](const TempDir&) {}, "", {"set.a", "set.b"}},
        StagedCase{"an empty folder", [](const TempDir& d) { mkdir(d.file("out").c_str(), 0755); },
                   "", {"set.a", "set.b"}},
        StagedCase{"a previous set of more files", previous_set, "", {"set.a", "set.b"}},
        StagedCase{"a folder with another file",
                   [](const TempDir& d) {
                       previous_set(d);
                       write_file(d.file("out/notes.txt"), "mine\n");
                   },
                   "holds notes.txt", {"notes.txt", "set.a", "set.b", "set.c"}},
        StagedCase{"a file in its place", [](const TempDir& d) { write_file(d.file("out"), "x"); },
                   "not a folder", {}}));

// The inner braces matter: the destructor, run with no commit, is what abandons the set, so the
// checks have to come after them.
TEST(StagedFolder, AnAbandonedSetLeavesThePreviousOneAndNothingBeside) {
    TempDir d;
    previous_set(d);
    {
        platform::StagedFolder folder(d.file("out"), {"set.a"}, &own_name);
        std::string error;
        ASSERT_TRUE(folder.begin(&error)) << error;
        write_file(folder.path("set.a"), "new\n");
    }
    EXPECT_EQ(sorted_names(d.file("out")), (std::vector<std::string>{"set.a", "set.b", "set.c"}));
    EXPECT_EQ(read_file(d.file("out/set.a")), "old\n");
    EXPECT_EQ(hidden(d), std::vector<std::string>{});
}

TEST(StagedFolder, AFatalSignalWhileWritingLeavesThePreviousSetAndNothingBeside) {
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        TempDir d;
        previous_set(d);
        // The signal ends the child inside raise, so the destructor never runs and the staged
        // files must be removed some other way. Returning 1 or 2 means that begin failed or that
        // the signal did not kill; killed_by then fails for either.
        testsupport::ChildEnd end = testsupport::run_in_child(
            [&]() -> int {
                platform::StagedFolder folder(d.file("out"), {"set.a", "set.b"}, &own_name);
                std::string error;
                if (!folder.begin(&error)) return 1;
                write_file(folder.path("set.a"), "new\n");
                raise(sig);
                return 2;
            },
            30);
        EXPECT_TRUE(end.killed_by(sig)) << end;
        EXPECT_EQ(read_file(d.file("out/set.a")), "old\n");
        EXPECT_EQ(hidden(d), std::vector<std::string>{});
    }
}

}  // namespace
