// The line reader: whole lines or their first word, long lines in pieces,
// the end of the file, and callers with a smaller buffer.
#include <cstring>
#include <string>
#include <vector>

#include "common/config/line_reader.h"
#include "platform/dosfile.h"
#include "tests/support/scratch_dir.h"

namespace {

using testsupport::ScratchDir;
using testsupport::write_file;

// Every line fscanUncomment returns for the file, until it returns 0.
std::vector<std::string> read_all(const std::string& content, u8 scan) {
    // A relative name, so the file lands in the current folder; the fixture's ScratchDir must
    // exist before this is called.
    write_file("lines.txt", content);
    platform::DosFile* f = platform::dos_fopen("lines.txt", "rt");
    // ASSERT can't be used in a function that returns a value, so the loop tests f again before
    // reading.
    EXPECT_NE(f, nullptr);
    std::vector<std::string> lines;
    char buf[1024];
    while (f && fscanUncomment(f, buf, scan)) lines.push_back(buf);
    platform::dos_fclose(f);
    return lines;
}

struct Case {
    const char* name;
    std::string content;
    // 1 asks for the first word of a line, 0 for the whole line with its line feed.
    u8 scan;
    std::vector<std::string> expected;
};

class LineReader : public ::testing::Test {
protected:
    ScratchDir dir;
};

TEST_F(LineReader, ReturnsLinesOrFirstWords) {
    const std::string three = "abc def\n\n  xyz\n";
    // With scan 1 a word comes without its line feed, but a blank line comes back unchanged. In
    // the 0x1A row the literal is split in two, because the b behind \x1A would otherwise be read
    // as one more hexadecimal digit.
    const std::vector<Case> cases = {
        {"first words; empty line kept as read", three, 1, {"abc", "\n", "xyz"}},
        {"whole lines with their line feeds", three, 0, {"abc def\n", "\n", "  xyz\n"}},
        {"blank line kept as read", "  \t \nword\n", 1, {"  \t \n", "word"}},
        {"tab before the word", "\tfoo bar\n", 1, {"foo"}},
        {"last line without line feed", "one\ntwo", 0, {"one\n", "two"}},
        {"last word without line feed", "one\n  two", 1, {"one", "two"}},
        {"carriage returns dropped", "ab cd\r\nef\r\n", 0, {"ab cd\n", "ef\n"}},
        {"empty file", "", 1, {}},
        {"0x1A ends the file",
         "a\n\x1A"
         "b\n",
         0,
         {"a\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_all(c.content, c.scan), c.expected);
    }
}

TEST_F(LineReader, LongLineComesInPiecesOf1023) {
    std::string line(1500, 'x');
    // 1500 characters come as 1023 and 477, since a buffer of 1024 also holds the terminating
    // zero. The rest is read like a new line, so only scan 0 leaves the line feed on it.
    for (u8 scan : {u8(0), u8(1)}) {
        SCOPED_TRACE(static_cast<int>(scan));
        std::vector<std::string> got = read_all(line + "\nnext\n", scan);
        ASSERT_EQ(got.size(), 3u);
        EXPECT_EQ(got[0], std::string(1023, 'x'));
        EXPECT_EQ(got[1], scan ? std::string(477, 'x') : std::string(477, 'x') + "\n");
        EXPECT_EQ(got[2], scan ? "next" : "next\n");
    }
}

TEST_F(LineReader, EndOfFileLeavesTheBufferAlone) {
    write_file("lines.txt", "only\n");
    platform::DosFile* f = platform::dos_fopen("lines.txt", "rt");
    ASSERT_NE(f, nullptr);
    char buf[1024];
    EXPECT_EQ(fscanUncomment(f, buf, 0), 1);
    EXPECT_STREQ(buf, "only\n");
    // A marker that both later calls must leave in place while they return 0.
    strcpy(buf, "untouched");
    EXPECT_EQ(fscanUncomment(f, buf, 0), 0);
    EXPECT_EQ(fscanUncomment(f, buf, 1), 0);
    EXPECT_STREQ(buf, "untouched");
    platform::dos_fclose(f);
}

TEST_F(LineReader, SmallerBufferGetsTheStartOfTheLineOnly) {
    // A 255-byte caller (the symbol listing) with a guard area behind it.
    const int size = 255;
    std::string word(300, 'w');
    write_file("lines.txt", std::string(300, 'a') + "\n" + word + " tail\nshort line\n");
    platform::DosFile* f = platform::dos_fopen("lines.txt", "rt");
    ASSERT_NE(f, nullptr);
    // The 16 bytes behind the stated size are filled with '#', so a write past the limit shows.
    char buf[size + 16];
    memset(buf, '#', sizeof buf);

    ASSERT_EQ(fscanUncomment(f, buf, 0, size), 1);
    // 254 characters and the terminating zero fill the 255 bytes.
    EXPECT_EQ(std::string(buf), std::string(size - 1, 'a'));
    // The 46 characters cut from the first line are skipped: this call starts at the second line.
    // That differs from the full-size buffer, where the rest comes as the next piece.
    ASSERT_EQ(fscanUncomment(f, buf, 1, size), 1);  // a first word longer than the buffer
    EXPECT_EQ(std::string(buf), std::string(size - 1, 'w'));
    for (int i = size; i < size + 16; ++i) EXPECT_EQ(buf[i], '#') << "overrun at " << i;

    // The rest of a cut line is not returned as a line of its own.
    ASSERT_EQ(fscanUncomment(f, buf, 0, size), 1);
    EXPECT_STREQ(buf, "short line\n");
    EXPECT_EQ(fscanUncomment(f, buf, 0, size), 0);
    platform::dos_fclose(f);
}

}  // namespace
