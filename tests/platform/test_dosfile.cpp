// DOS-semantics files: text and binary mode, positions, length, stamp,
// remove, DOS paths and case-blind names.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/dosfile.h"
#include "tests/support/child_process.h"
#include "tests/support/filled_pipe.h"
#include "tests/support/scratch_dir.h"

using platform::dos_fclose;
using platform::dos_fopen;
using platform::DosFile;
using testsupport::file_exists;
using testsupport::FilledPipe;
using testsupport::lay_file;
using testsupport::read_file;
using testsupport::ScratchDir;

namespace {

// Collects what getc gives up to EOF, so in text mode the result is the translated text up to
// Ctrl-Z, and f is left at its end. c is an int because EOF has to stay distinct from a character.
std::string read_all(DosFile* f) {
    std::string s;
    for (int c = f->getc(); c != EOF; c = f->getc()) s += static_cast<char>(c);
    return s;
}

// The names in dir without the two dot entries. A set compares equal whatever order readdir gives,
// and a name too many fails a comparison just as a missing one does.
std::set<std::string> entries(const char* dir = ".") {
    std::set<std::string> names;
    DIR* d = opendir(dir);
    while (struct dirent* e = readdir(d))
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.insert(e->d_name);
    closedir(d);
    return names;
}

class DosFileTest : public ::testing::Test {
protected:
    // The tests use relative names, and one compares the whole listing of the working directory,
    // so each test has to start in an empty folder of its own.
    ScratchDir dir_;
};

TEST_F(DosFileTest, TextModeDropsCarriageReturnsAndEndsAtCtrlZ) {
    struct {
        // Both spellings are needed: "r" without a further letter has to mean text mode just as
        // "rt" does.
        const char* mode;
        // A hex escape takes every hex digit after it, so "\x1Adef" would be read as a single
        // escape; the literal is split after \x1A to end it there. The length 8 counts 3 letters,
        // Ctrl-Z and the 4 characters of "def\n".
        std::string bytes;
        std::string text;
    } cases[] = {
        {"r", "a\r\nb\r\n", "a\nb\n"},
        {"rt", "lone\rcr\n", "lonecr\n"},
        {"r",
         std::string("abc\x1A"
                     "def\n",
                     8),
         "abc"},
        {"rt",
         std::string("\x1A"
                     "x",
                     2),
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        lay_file("t.txt", c.bytes);
        DosFile* f = dos_fopen("t.txt", c.mode);
        ASSERT_NE(f, nullptr);
        EXPECT_TRUE(f->text_mode());
        EXPECT_EQ(read_all(f), c.text);
        EXPECT_EQ(f->getc(), EOF);  // stays at the end after Ctrl-Z
        dos_fclose(f);
    }
}

TEST_F(DosFileTest, TextModeLinesAndBlockReads) {
    // 19 bytes: 10 digits and letters with \r\n, "ab\r\n", Ctrl-Z and "zz". With a buffer of 10,
    // gets has room for 9 characters, so the first line comes in two pieces, "0x000003F" and
    // "8\n".
    lay_file("t.txt", std::string("0x000003F8\r\nab\r\n\x1Azz", 19));
    DosFile* f = dos_fopen("t.txt", "rt");
    ASSERT_NE(f, nullptr);
    char buf[10];
    // fgets semantics: size - 1 characters at most, the newline kept.
    ASSERT_NE(f->gets(buf, sizeof buf), nullptr);
    EXPECT_STREQ(buf, "0x000003F");
    ASSERT_NE(f->gets(buf, sizeof buf), nullptr);
    EXPECT_STREQ(buf, "8\n");
    char block[8] = {};
    // The block asks for 8. The 4 raw bytes "ab\r\n" give 3 characters, and Ctrl-Z ends the read
    // before "zz", so the count is of translated characters, not of raw bytes.
    EXPECT_EQ(f->read(block, sizeof block), 3u);  // "ab\n", then Ctrl-Z
    EXPECT_EQ(std::string(block, 3), "ab\n");
    // At the end gets returns null and must leave the caller's buffer alone; the marker text shows
    // whether it was touched.
    strcpy(buf, "kept");
    EXPECT_EQ(f->gets(buf, sizeof buf), nullptr);
    EXPECT_STREQ(buf, "kept");
    dos_fclose(f);
}

// From a file as from a pipe (read whole when opened): a pipe cannot seek.
TEST_F(DosFileTest, TellAndSeekReturnToTheSameText) {
    // 7 + 8 + 7 bytes for the three lines and 1 for Ctrl-Z make the 23 that length() has to
    // report, in text mode too.
    const std::string bytes("first\r\nsecond\r\nthird\r\n\x1A", 23);
    lay_file("t.txt", bytes);
    struct {
        const char* mode;
        bool from_pipe;
    } const cases[] = {{"rt", false}, {"rb", false}, {"rt", true}, {"rb", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + (c.from_pipe ? " from a pipe" : ""));
        // Made anew for each case, since bytes read from a pipe are gone from it.
        FilledPipe pipe(bytes);
        DosFile* f = dos_fopen(c.from_pipe ? pipe.path().c_str() : "t.txt", c.mode);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->length(), 23);
        char buf[64];
        ASSERT_NE(f->gets(buf, sizeof buf), nullptr);
        // The mark is only handed back to seek, never compared with a number. It stands before the
        // second line, which reads "second\n" in text mode and "second\r\n" in binary mode.
        long mark = f->tell();
        ASSERT_NE(f->gets(buf, sizeof buf), nullptr);
        std::string second = buf;
        std::string rest = read_all(f);  // on to the end (Ctrl-Z in text mode)
        // The file has been read to its end here, in text mode by way of Ctrl-Z. The seek must
        // lift that end state as well as move the position, or the next gets would return null.
        ASSERT_EQ(f->seek(mark), 0);
        ASSERT_NE(f->gets(buf, sizeof buf), nullptr);
        EXPECT_EQ(std::string(buf), second);
        EXPECT_EQ(read_all(f), rest);
        dos_fclose(f);
    }
}

TEST_F(DosFileTest, BinaryModeKeepsEveryByte) {
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    // Bytes that text mode would drop or stop at, now also as a line end and as the last byte: 256
    // + 4 = 260 bytes in all.
    all += "\r\n\x1A\r";
    lay_file("b.bin", all);
    DosFile* f = dos_fopen("b.bin", "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(f->text_mode());
    EXPECT_EQ(f->length(), static_cast<long>(all.size()));
    // Ten bytes more than the file holds: the read asks for 270 and must report 260, so extra
    // bytes would show in the count.
    std::string got(all.size() + 10, '\0');
    EXPECT_EQ(f->read(&got[0], got.size()), all.size());
    got.resize(all.size());
    EXPECT_EQ(got, all);
    dos_fclose(f);
}

// The descriptor this process holds open on path, or -1.
int descriptor_on(const std::string& path) {
    char target[4096];
    // The links in /proc/self/fd hold absolute paths, so the relative name is resolved before the
    // comparison.
    if (!realpath(path.c_str(), target)) return -1;
    for (const std::string& name : entries("/proc/self/fd")) {
        char link[4096];
        // readlink writes no terminating zero; one byte is kept back for the one set below.
        ssize_t n = readlink(("/proc/self/fd/" + name).c_str(), link, sizeof link - 1);
        // The listing also names the descriptor that entries() had open on the folder itself. It
        // is closed by now, so its link may be gone.
        if (n <= 0) continue;
        link[n] = 0;
        if (strcmp(link, target) == 0) return atoi(name.c_str());
    }
    return -1;
}

TEST_F(DosFileTest, AFailedReadIsAReadErrorTheEndOfTheFileIsNot) {
    lay_file("r.bin", "abc\r\ndef\r\n");
    lay_file("w.bin");
    for (const char* mode : {"rb", "rt"}) {
        SCOPED_TRACE(mode);
        char buf[64];
        DosFile* whole = dos_fopen("r.bin", mode);
        ASSERT_NE(whole, nullptr);
        EXPECT_GT(whole->read(buf, sizeof buf), 0u);
        EXPECT_EQ(whole->getc(), EOF);
        EXPECT_FALSE(whole->read_error());
        dos_fclose(whole);

        // Under an open file, its descriptor is swapped for one open for
        // writing only: the file cannot be read any more.
        DosFile* failing = dos_fopen("r.bin", mode);
        ASSERT_NE(failing, nullptr);
        // The first file was closed above, so the only descriptor found on r.bin is that of
        // failing. The swap must come before the first read: bytes already buffered could still be
        // handed out afterwards.
        int fd = descriptor_on("r.bin");
        ASSERT_GE(fd, 0);
        int write_only = open("w.bin", O_WRONLY);
        ASSERT_GE(write_only, 0);
        // dup2 closes the old descriptor and puts the write-only one under the same number, so
        // failing goes on using its number without noticing; the spare copy can then be closed.
        ASSERT_EQ(dup2(write_only, fd), fd);
        close(write_only);
        EXPECT_EQ(failing->read(buf, sizeof buf), 0u);
        EXPECT_TRUE(failing->read_error());
        dos_fclose(failing);
    }
}

TEST_F(DosFileTest, LengthCountsRawBytesInTextMode) {
    lay_file("t.txt", "a\r\nb\r\n");
    DosFile* f = dos_fopen("t.txt", "r");
    ASSERT_NE(f, nullptr);
    // All 6 bytes on disk, though reading them in text mode gives only the 4 characters "a\nb\n".
    EXPECT_EQ(f->length(), 6);
    dos_fclose(f);
}

TEST_F(DosFileTest, WriteAndAppend) {
    DosFile* f = dos_fopen("out.trc", "w");
    ASSERT_NE(f, nullptr);
    platform::dos_fprintf(f, "Com %i %x\n", 1, 0x3F8);
    dos_fclose(f);
    f = dos_fopen("out.trc", "at");
    ASSERT_NE(f, nullptr);
    f->write("more\n");
    dos_fclose(f);
    // Text mode writes \n as it is: no \r is put before it, neither by the formatted write nor by
    // the append.
    EXPECT_EQ(read_file("out.trc"), "Com 1 3f8\nmore\n");
    f = dos_fopen("out.trc", "wt");  // an existing file is emptied
    ASSERT_NE(f, nullptr);
    dos_fclose(f);
    EXPECT_EQ(read_file("out.trc"), "");
}

TEST_F(DosFileTest, StampIsTheLocalModificationTime) {
    lay_file("img.bin");
    struct tm when = {};
    when.tm_year = 2002 - 1900;
    when.tm_mon = 4;  // May
    when.tm_mday = 17;
    when.tm_hour = 13;
    when.tm_min = 45;
    when.tm_sec = 30;
    // Lets mktime work out whether summer time applies on that date. As it reads the fields as
    // local time, the hour expected below holds in whatever time zone the test runs.
    when.tm_isdst = -1;
    struct utimbuf times;
    times.actime = times.modtime = mktime(&when);
    ASSERT_EQ(utime("img.bin", &times), 0);
    platform::DosStamp s;
    ASSERT_TRUE(platform::dos_file_stamp("IMG.BIN", &s));
    EXPECT_EQ(s.year, 2002);
    // The stamp counts months from 1 and gives the full year, unlike struct tm: tm_mon 4 comes
    // back as 5, tm_year 102 as 2002.
    EXPECT_EQ(s.month, 5);
    EXPECT_EQ(s.day, 17);
    EXPECT_EQ(s.hour, 13);
    EXPECT_EQ(s.minute, 45);
    EXPECT_EQ(s.second, 30);
    EXPECT_FALSE(platform::dos_file_stamp("missing.bin", &s));
}

TEST_F(DosFileTest, Remove) {
    lay_file("Exit.trc", "0");
    EXPECT_EQ(platform::dos_remove("EXIT.TRC"), 0);
    EXPECT_FALSE(file_exists("Exit.trc"));
    EXPECT_NE(platform::dos_remove("Exit.trc"), 0);  // nothing left to remove
    EXPECT_NE(platform::dos_remove(""), 0);
}

TEST_F(DosFileTest, BackslashIsADirectorySeparator) {
    lay_file("tgt/sub/dwltgt.bin", "d");
    // Each pair of backslashes in the source is one in the name; the doubled separator further
    // down therefore takes four.
    DosFile* f = dos_fopen("tgt\\sub\\dwltgt.bin", "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->getc(), 'd');
    dos_fclose(f);
    // A doubled separator names the same file.
    f = dos_fopen("tgt\\\\sub\\dwltgt.bin", "rb");
    EXPECT_NE(f, nullptr);
    dos_fclose(f);
}

TEST_F(DosFileTest, ExistingNamesResolveIgnoringCase) {
    lay_file("Tgt/InitLock.BIN", "l");
    lay_file("W.eep", "w");
    struct {
        const char* dos;
        const char* host;
    } cases[] = {
        {"tgt\\initlock.bin", "Tgt/InitLock.BIN"},
        {"TGT\\INITLOCK.BIN", "Tgt/InitLock.BIN"},
        {"w.EEP", "W.eep"},
        {"Tgt\\new.bin", "Tgt/new.bin"},  // not there: the directory resolves, the name stays
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dos);
        EXPECT_EQ(platform::dos_resolve(c.dos), c.host);
    }
    DosFile* f = dos_fopen("tgt\\INITLOCK.bin", "r");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->getc(), 'l');
    dos_fclose(f);
}

TEST_F(DosFileTest, AmbiguousNameDoesNotOpen) {
    lay_file("a.txt", "1");
    lay_file("A.TXT", "2");
    // The name asked for matches neither file exactly and both when case is ignored. Opening
    // either would be a guess, so the open fails.
    EXPECT_EQ(dos_fopen("A.txt", "r"), nullptr);
}

TEST_F(DosFileTest, CreatedFilesGetExactlyTheGivenName) {
    lay_file("sub/");
    DosFile* f = dos_fopen("SUB\\NewTrace.TRC", "w");
    ASSERT_NE(f, nullptr);
    dos_fclose(f);
    // The folder part resolves to the existing "sub", while the new file keeps the capitals it was
    // given.
    EXPECT_EQ(entries("sub"), std::set<std::string>{"NewTrace.TRC"});
    // An existing file of another letter case is the same file, as on DOS.
    lay_file("dwl.trc", "old\n");
    f = dos_fopen("DWL.TRC", "a");
    ASSERT_NE(f, nullptr);
    f->write("new\n");
    dos_fclose(f);
    EXPECT_EQ(read_file("dwl.trc"), "old\nnew\n");
    // No second file "DWL.TRC" beside the old one. The outer parentheses keep the macro from
    // taking the comma between the braces as one between its arguments.
    EXPECT_EQ(entries(), (std::set<std::string>{"dwl.trc", "sub"}));
}

TEST_F(DosFileTest, KindsOfNames) {
    lay_file("t.txt");
    lay_file("tgt/");
    // Nothing ever writes to this FIFO, so finding its kind by an ordinary blocking open for
    // reading would hang here.
    ASSERT_EQ(mkfifo("fifo", 0600), 0);
    FilledPipe pipe("x");
    struct {
        std::string name;
        platform::DosFileKind kind;
    } const cases[] = {
        {"t.txt", platform::DosFileKind::Regular},    {"T.TXT", platform::DosFileKind::Regular},
        {"tgt", platform::DosFileKind::Folder},       {"missing", platform::DosFileKind::Missing},
        {"fifo", platform::DosFileKind::Stream},      {pipe.path(), platform::DosFileKind::Stream},
        {"/dev/null", platform::DosFileKind::Device}, {"/dev/zero", platform::DosFileKind::Device},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::dos_file_kind(c.name.c_str()), c.kind);
    }
}

// Reading a device need never end (/dev/zero); it is not even opened. It
// can still be written to.
TEST_F(DosFileTest, DevicesDoNotOpenForReading) {
    for (const char* mode : {"r", "rt", "rb"}) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(dos_fopen("/dev/zero", mode), nullptr);
        EXPECT_EQ(dos_fopen("/dev/null", mode), nullptr);
    }
    DosFile* f = dos_fopen("/dev/null", "w");
    ASSERT_NE(f, nullptr);
    dos_fclose(f);
}

// A stream is kept in memory: up to kStreamLimit bytes it opens whole,
// beyond that it is refused instead of being read until memory ends.
TEST_F(DosFileTest, AStreamOpensWholeUpToTheLimit) {
    for (size_t size : {platform::kStreamLimit, platform::kStreamLimit + 1}) {
        SCOPED_TRACE(size);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        std::string bytes(size, 'p');
        // A last byte unlike the others shows that the end of the stream arrived, and in its
        // place.
        bytes.back() = 'q';
        // The open reads the stream to its end, and a pipe holds only a limited amount, so writing
        // everything first from this same thread could block for good.
        std::thread writer([&] {
            size_t done = 0;
            while (done < bytes.size()) {
                ssize_t n = write(fds[1], bytes.data() + done, bytes.size() - done);
                if (n <= 0) break;
                done += static_cast<size_t>(n);
            }
            // Gives the reader its end of file; with a writing end still open, dos_fopen would go
            // on waiting for more bytes.
            close(fds[1]);
        });
        // Cleared so that the EFBIG checked below can only have been set after this point.
        errno = 0;
        DosFile* f = dos_fopen(("/dev/fd/" + std::to_string(fds[0])).c_str(), "rb");
        // The reading end stays open until the writer is done, since a write to a pipe without a
        // reader raises SIGPIPE. If the open gives up at the limit, the one byte left over fits in
        // the pipe and the writer still ends.
        writer.join();
        close(fds[0]);
        if (size > platform::kStreamLimit) {
            EXPECT_EQ(f, nullptr);
            EXPECT_EQ(errno, EFBIG);
            continue;
        }
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->length(), static_cast<long>(size));
        std::string got(size + 1, '\0');
        EXPECT_EQ(f->read(&got[0], got.size()), size);
        got.resize(size);
        EXPECT_EQ(got, bytes);
        dos_fclose(f);
    }
}

// A FIFO that no program writes to: empty, at once (an open that waited
// for a writer would never return).
TEST_F(DosFileTest, AFifoWithoutWriterOpensEmpty) {
    ASSERT_EQ(mkfifo("fifo", 0600), 0);
    // In a child, so that an open that hangs holds up the child and not the test process itself.
    testsupport::ChildEnd end = testsupport::run_in_child(
        []() -> int {
            DosFile* f = dos_fopen("fifo", "rt");
            // The exit status carries all three checks: 0 only if the FIFO opened, gave EOF at
            // once and has length 0. A null f stops the chain and gives 1.
            _exit(f && f->getc() == EOF && f->length() == 0 ? 0 : 1);
        },
        10);
    EXPECT_TRUE(end.exited(0)) << end;
}

TEST_F(DosFileTest, DirectoriesAndMissingFilesDoNotOpen) {
    lay_file("tgt/");
    // Linux lets a folder be opened read-only and fails only the reads, so the refusal has to come
    // from dos_fopen itself, in any letter case of the name.
    EXPECT_EQ(dos_fopen("tgt", "r"), nullptr);
    EXPECT_EQ(dos_fopen("TGT", "rb"), nullptr);
    EXPECT_EQ(dos_fopen("missing.bin", "rb"), nullptr);
    EXPECT_EQ(dos_fopen("", "r"), nullptr);
    EXPECT_EQ(dos_fopen(nullptr, "r"), nullptr);
}

}  // namespace
