// The screen on a descriptor: control sequences on a terminal, plain
// ordered lines (with thinned progress) anywhere else.
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/terminal/progress_meter.h"
#include "platform/terminal/terminal_screen.h"

using platform::TerminalScreen;

namespace {

long long g_now_ms = 0;
long long fake_now() { return g_now_ms; }

// A pipe whose write end a screen writes into.
class Pipe {
public:
    Pipe() {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        read_ = fds[0];
        write_ = fds[1];
        fcntl(read_, F_SETFL, O_NONBLOCK);
    }
    ~Pipe() {
        close(read_);
        close(write_);
    }
    int fd() const { return write_; }
    std::string drain() {
        std::string s;
        char buf[4096];
        for (ssize_t n; (n = read(read_, buf, sizeof buf)) > 0;) s.append(buf, static_cast<size_t>(n));
        return s;
    }

private:
    int read_, write_;
};

class TerminalScreenTest : public ::testing::Test {
protected:
    std::unique_ptr<TerminalScreen> make(bool terminal, long long interval_ms = 1000) {
        g_now_ms = 0;
        auto s = std::make_unique<TerminalScreen>(pipe_.fd(), terminal, interval_ms);
        s->set_time_source(fake_now);
        return s;
    }
    Pipe pipe_;
};

// ---- terminal ----

TEST_F(TerminalScreenTest, TerminalClearAndPositions) {
    auto s = make(true);
    s->clear();
    EXPECT_EQ(pipe_.drain(), "\x1b[H\x1b[2J");
    s->gotoxy(35, 9);
    EXPECT_EQ(pipe_.drain(), "\x1b[9;35H");
    s->gotoxy(80, 25);
    EXPECT_EQ(pipe_.drain(), "\x1b[25;80H");
    for (auto p : {std::make_pair(0, 1), {81, 1}, {1, 0}, {1, 26}}) {
        s->gotoxy(p.first, p.second);
        EXPECT_EQ(pipe_.drain(), "") << p.first << "," << p.second;
    }
}

TEST_F(TerminalScreenTest, TerminalTextNewlinesAndWrap) {
    auto s = make(true);
    s->clear();
    pipe_.drain();
    // A line feed alone does not return the carriage in raw mode.
    s->write("File = x\n\nSerials = 2");
    EXPECT_EQ(pipe_.drain(), "File = x\r\n\r\nSerials = 2");
    s->write("\n");
    pipe_.drain();
    // The console wraps at column 80 whatever the terminal's width.
    s->write((std::string(80, 'a') + "b").c_str());
    EXPECT_EQ(pipe_.drain(), std::string(80, 'a') + "\r\nb");
    // Control bytes in a text (a name holding an escape) are not passed on.
    s->write("x\x1b[31my\x7f");
    EXPECT_EQ(pipe_.drain(), "x[31my");
}

TEST_F(TerminalScreenTest, TerminalProgressIsWrittenInPlace) {
    auto s = make(true);
    for (const char* p : {"/", "-", "\\", "|"}) {
        s->gotoxy(35, 9);
        s->write_progress(p);
    }
    EXPECT_EQ(pipe_.drain(), "\x1b[9;35H/\x1b[9;35H-\x1b[9;35H\\\x1b[9;35H|");
}

TEST_F(TerminalScreenTest, TerminalFinishLeavesTheCursorBelowTheText) {
    auto s = make(true);
    s->clear();
    s->write("a\nb\nc\nd\ne\n");  // rows 1 to 5
    s->gotoxy(1, 2);
    s->write("over");
    pipe_.drain();
    s->finish();
    EXPECT_EQ(pipe_.drain(), "\x1b[5;1H\r\n");
    // Already on a fresh row below everything: nothing to do.
    auto t = make(true);
    t->clear();
    t->write("one\n");
    pipe_.drain();
    t->finish();
    EXPECT_EQ(pipe_.drain(), "");
}

// ---- the status line of the sending stages ----

platform::Progress image_at(u32 done) { return {"Image", done, 1024, 115200, 128, 131}; }

TEST_F(TerminalScreenTest, TerminalStatusLineBelowTheLayoutWithTheCursorKept) {
    auto s = make(true);
    s->set_status_clock(fake_now);
    s->clear();
    s->gotoxy(25, 15);
    pipe_.drain();
    s->progress(image_at(512));
    EXPECT_EQ(pipe_.drain(),
              "\x1b"
              "7\x1b[26;1HImage       50 %  512 / 1024 bytes  11.3 kB/s  0:00 left\x1b[K\x1b"
              "8");
    // The screen's own text goes on where it was, and the end of the run
    // clears the line before leaving the cursor below the text.
    s->write("  200");
    s->finish();
    EXPECT_EQ(pipe_.drain(),
              "  200\x1b"
              "7\x1b[26;1H\x1b[K\x1b"
              "8\x1b[15;1H\r\n");
}

TEST_F(TerminalScreenTest, TerminalStatusLineFollowsItsOwnClock) {
    // The refresh and the pace come from the status clock (the simulated
    // line's, in dwl-sim), not from the log's.
    static long long status_now = 0;
    auto s = make(true);
    s->set_status_clock([] { return status_now; });
    s->progress(image_at(0));
    g_now_ms = 100000;  // the log's clock runs on: no matter
    s->progress(image_at(128));
    status_now = 1000;
    s->progress(image_at(256));
    std::string out = pipe_.drain();
    EXPECT_EQ(out.find("128 / 1024"), std::string::npos) << out;
    EXPECT_NE(out.find("256 / 1024 bytes  256 B/s"), std::string::npos) << out;
}

// A pseudo-terminal whose window has the size given, and a screen on it.
class SizedWindow {
public:
    SizedWindow(int rows, int columns) {
        struct winsize size {};
        size.ws_row = static_cast<unsigned short>(rows);
        size.ws_col = static_cast<unsigned short>(columns);
        EXPECT_EQ(openpty(&master_, &slave_, nullptr, nullptr, &size), 0);
        fcntl(master_, F_SETFL, O_NONBLOCK);
        struct termios mode {};
        tcgetattr(slave_, &mode);
        mode.c_oflag &= static_cast<tcflag_t>(~OPOST);  // the bytes as written
        tcsetattr(slave_, TCSANOW, &mode);
        screen = std::make_unique<TerminalScreen>(slave_, true);
        screen->set_status_clock([this] { return now_ms; });
    }
    ~SizedWindow() {
        screen.reset();
        close(master_);
        close(slave_);
    }
    void resize(int rows, int columns) {
        struct winsize size {};
        size.ws_row = static_cast<unsigned short>(rows);
        size.ws_col = static_cast<unsigned short>(columns);
        ioctl(master_, TIOCSWINSZ, &size);
    }
    // What the screen wrote since the last look.
    std::string drain() {
        std::string s;
        char buf[4096];
        for (ssize_t n; (n = read(master_, buf, sizeof buf)) > 0;)
            s.append(buf, static_cast<size_t>(n));
        return s;
    }
    std::unique_ptr<TerminalScreen> screen;
    long long now_ms = 0;

private:
    int master_ = -1, slave_ = -1;
};

std::string status_at(int row, const std::string& text) {
    return "\x1b"
           "7\x1b[" +
           std::to_string(row) + ";1H" + text +
           "\x1b[K\x1b"
           "8";
}
std::string status_erased_at(int row) { return status_at(row, ""); }

const char kHalfImage[] = "Image       50 %  512 / 1024 bytes  11.3 kB/s  0:00 left";

struct StatusRowCase {
    int rows, columns;
    int row;  // where the line goes
    size_t width;
};

class TerminalStatusRow : public ::testing::TestWithParam<StatusRowCase> {};

TEST_P(TerminalStatusRow, OnTheLowestBlankRowUpToTheOneBelowTheLayout) {
    // Below the layout where the window has row 26; on the window's last
    // row where it has not (the layout's rows seldom reach it); cut one
    // column short of a narrow window's edge.
    const StatusRowCase& c = GetParam();
    SizedWindow w(c.rows, c.columns);
    w.screen->clear();
    w.screen->write("banner\n");
    w.drain();
    w.screen->progress(image_at(512));
    EXPECT_EQ(w.drain(), status_at(c.row, std::string(kHalfImage).substr(0, c.width)));
}

INSTANTIATE_TEST_SUITE_P(
    Windows, TerminalStatusRow,
    ::testing::Values(StatusRowCase{24, 80, 24, 79}, StatusRowCase{25, 80, 25, 79},
                      StatusRowCase{26, 80, 26, 79}, StatusRowCase{50, 132, 26, 79},
                      StatusRowCase{30, 40, 26, 39}, StatusRowCase{10, 80, 10, 79}),
    [](const ::testing::TestParamInfo<StatusRowCase>& p) {
        return std::to_string(p.param.columns) + "x" + std::to_string(p.param.rows);
    });

TEST(TerminalStatusLine, TextOnItsRowMovesItToABlankRowAbove) {
    // In an 80 x 24 window the line is on row 24; the layout's text comes
    // onto that row: the line is cleared before the text, and drawn again
    // on row 23 once the text is written.
    SizedWindow w(24, 80);
    w.screen->clear();
    w.screen->progress(image_at(512));
    w.screen->gotoxy(1, 24);
    w.drain();
    w.screen->write("End of download");
    EXPECT_EQ(w.drain(), status_erased_at(24) + "End of download" + status_at(23, kHalfImage));
    // A row past the window's foot is its last row: the line stays on 23.
    w.screen->gotoxy(1, 25);
    w.screen->write("x");
    EXPECT_EQ(w.drain(), "\x1b[25;1Hx");
}

TEST(TerminalStatusLine, ALineFeedAtTheWindowsFootDoesNotScrollItIntoTheLayout) {
    // The line feed on the last row scrolls the window: the status line is
    // cleared first and drawn again on the last row, blank after the scroll.
    SizedWindow w(24, 80);
    w.screen->clear();
    w.screen->progress(image_at(512));
    w.screen->gotoxy(1, 23);
    w.screen->write("row 23\n");
    w.drain();
    w.screen->write("\n");
    EXPECT_EQ(w.drain(), status_erased_at(24) + "\r\n" + status_at(24, kHalfImage));
    // Now the text of row 23 is on row 22: row 23 is blank, row 24 too.
    w.screen->gotoxy(1, 22);
    w.screen->write("y");
    EXPECT_EQ(w.drain(), "\x1b[22;1Hy");
}

TEST(TerminalStatusLine, AWindowMadeTallerTakesItBelowTheLayout) {
    SizedWindow w(24, 80);
    w.screen->progress(image_at(512));
    w.drain();
    w.resize(30, 80);
    w.now_ms += 1000;
    w.screen->progress(image_at(768));
    EXPECT_EQ(w.drain(),
              status_erased_at(24) +
                  status_at(26, "Image       75 %  768 / 1024 bytes  256 B/s  0:00 left"));
}

TEST(TerminalStatusLine, NotDrawnWhenEveryRowHoldsText) {
    SizedWindow w(3, 80);
    w.screen->clear();
    w.screen->write("a\nb\nc");
    w.drain();
    w.screen->progress(image_at(512));
    EXPECT_EQ(w.drain(), "");
}

TEST(TerminalStatusLine, TheErasureCountsItsSecondsBetweenReports) {
    // Nothing but the tick count is read while the modules erase: each tick
    // may refresh the line, which changes once a second.
    SizedWindow w(25, 80);
    platform::Progress erasing;
    erasing.stage = "Erasure";
    erasing.kind = platform::ProgressKind::Erasing;
    erasing.modules = 2;
    w.now_ms = 5000;
    w.screen->progress(erasing);
    const char kErasing[] = "Erasure    2 modules are erasing their FLASH  ";
    EXPECT_EQ(w.drain(), status_at(25, std::string(kErasing) + "0:00 elapsed"));
    std::string seen;
    for (w.now_ms = 5000; w.now_ms <= 7500; w.now_ms += 55) w.screen->tick();
    EXPECT_EQ(w.drain(), status_at(25, std::string(kErasing) + "0:01 elapsed") +
                             status_at(25, std::string(kErasing) + "0:02 elapsed"));
    // The image begins: the ticks refresh nothing any more.
    w.screen->progress(image_at(0));
    w.drain();
    for (w.now_ms = 7500; w.now_ms <= 9000; w.now_ms += 55) w.screen->tick();
    EXPECT_EQ(w.drain(), "");
}

TEST(TerminalStatusLine, NoModuleLeftIsSaidOnce) {
    SizedWindow w(24, 80);
    platform::Progress p = image_at(128);
    p.modules = 0;
    for (int i = 0; i < 3; ++i) {
        w.screen->progress(p);
        w.now_ms += 1000;
    }
    EXPECT_EQ(w.drain(), status_at(24, platform::kNoModuleLeftText));
}

TEST(TerminalStatusLine, TheAbortsWordStaysAfterTheEndTheOthersAreCleared) {
    for (bool abort : {false, true}) {
        SCOPED_TRACE(abort ? "abort" : "image");
        SizedWindow w(24, 80);
        w.screen->clear();
        w.screen->write("banner\n");
        platform::Progress p = image_at(512);
        if (abort) {
            p.stage = "binary";
            p.kind = platform::ProgressKind::Aborted;
        }
        w.screen->progress(p);
        w.drain();
        w.screen->finish();
        EXPECT_EQ(w.drain().find(status_erased_at(24)) == std::string::npos, abort);
    }
}

struct TermCase {
    const char* term;  // nullptr: unset
    bool addressable;
};

TEST(TerminalScreenMode, ATerminalThatCannotPlaceTheCursorGetsTheLog) {
    const TermCase cases[] = {{nullptr, false}, {"", false},     {"dumb", false},
                              {"xterm", true},  {"linux", true}, {"screen-256color", true}};
    for (const TermCase& c : cases)
        EXPECT_EQ(TerminalScreen::addressable(c.term), c.addressable)
            << (c.term ? c.term : "(unset)");
}

TEST_F(TerminalScreenTest, LogShowsNoStatusLine) {
    // A log of the run stays exactly what it was: the status is no text.
    auto s = make(false);
    s->clear();
    s->write("a");
    s->progress(image_at(0));
    s->progress(image_at(1024));
    s->write("b");
    s->finish();
    EXPECT_EQ(pipe_.drain(), "ab\n");
}

// ---- log (not a terminal) ----

TEST_F(TerminalScreenTest, LogHasNoEscapeByteAtAll) {
    auto s = make(false);
    s->clear();
    s->write("banner\x1b[2J\n");
    s->gotoxy(35, 9);
    s->write_progress("/");
    s->gotoxy(1, 12);
    s->write("\a\bdone\r\n");
    s->clear();
    s->finish();
    std::string out = pipe_.drain();
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
    EXPECT_EQ(out.find('\r'), std::string::npos) << out;
    EXPECT_EQ(out.find('\a'), std::string::npos) << out;
}

TEST_F(TerminalScreenTest, LogTextsInOrderAsLines) {
    auto s = make(false);
    s->clear();
    s->write("VELDRANE ROM DOWNLOADER\n");
    s->write("\n\n");
    s->write("File        = img.bin\n");
    s->gotoxy(1, 7);
    s->write("FLASH Type 1= AM29F");
    s->gotoxy(45, 7);  // further right on the same row: one line
    s->write("FLASH size 1= 1024 k");
    s->gotoxy(55, 15);  // messages written over one another: one line each
    s->write("Block check sum error serial = 1.");  // past column 80: not cut
    s->gotoxy(55, 15);
    s->write("Write failure serial = 2.");
    s->gotoxy(1, 3);  // back up the screen
    s->write("Not a valid COM address.\r\n");
    s->write("End");
    s->finish();
    EXPECT_EQ(pipe_.drain(),
              "VELDRANE ROM DOWNLOADER\n"
              "\n\n"
              "File        = img.bin\n"
              "FLASH Type 1= AM29F" +
                  std::string(45 - 20, ' ') +
                  "FLASH size 1= 1024 k\n"
                  "Block check sum error serial = 1.\n"
                  "Write failure serial = 2.\n"
                  "Not a valid COM address.\n"
                  "End\n");
}

TEST_F(TerminalScreenTest, LogLineEndsAtOnceWhenTheCursorMovesAway) {
    auto s = make(false);
    s->write("Wait flash erasure.");
    s->gotoxy(1, 20);
    // Written out before anything else comes, so stderr cannot cut in.
    EXPECT_EQ(pipe_.drain(), "Wait flash erasure.\n");
    s->gotoxy(1, 20);  // where the cursor already is: nothing
    s->write("x");
    EXPECT_EQ(pipe_.drain(), "x");
}

TEST_F(TerminalScreenTest, LogProgressThinnedLastValueKept) {
    auto s = make(false);
    s->gotoxy(1, 15);
    s->write("Address : ");
    char text[16];
    for (int record = 0; record < 1000; ++record) {
        s->gotoxy(11, 15);
        snprintf(text, sizeof text, "%8X", (record + 1) * 128);
        s->write_progress(text);
    }
    s->gotoxy(1, 17);
    s->write("Done\n");
    // The first value at once, the last one when the transfer is over.
    EXPECT_EQ(pipe_.drain(), "Address :       80\n   1F400\nDone\n");
}

TEST_F(TerminalScreenTest, LogProgressOncePerInterval) {
    auto s = make(false, 1000);
    std::string expected;
    for (int record = 0; record < 50; ++record) {
        g_now_ms = record * 100;  // a record every 100 ms: one value a second
        s->gotoxy(35, 9);
        s->write_progress(std::string(1, "/-\\|"[record % 4]).c_str());
        if (record % 10 == 0) expected += std::string(1, "/-\\|"[record % 4]) + "\n";
    }
    s->finish();
    expected += std::string(1, "/-\\|"[49 % 4]) + "\n";
    EXPECT_EQ(pipe_.drain(), expected);
}

TEST_F(TerminalScreenTest, LogPendingProgressAppearsOnEveryWayOut) {
    struct {
        const char* name;
        void (*after)(TerminalScreen&);
        const char* output;
    } endings[] = {
        {"write", [](TerminalScreen& s) { s.write("!"); }, "    100!"},
        {"clear", [](TerminalScreen& s) { s.clear(); }, "    100\n"},
        {"gotoxy", [](TerminalScreen& s) { s.gotoxy(1, 1); }, "    100\n"},
        {"destructor", nullptr, "    100\n"},
    };
    for (const auto& e : endings) {
        SCOPED_TRACE(e.name);
        auto s = make(false);
        s->gotoxy(25, 15);
        s->write_progress("     80");
        s->gotoxy(25, 15);
        s->write_progress("    100");
        EXPECT_EQ(pipe_.drain(), "     80\n");
        if (e.after)
            e.after(*s);
        else
            s.reset();
        EXPECT_EQ(pipe_.drain(), e.output);
        s.reset();
        pipe_.drain();
    }
}

}  // namespace
