// The 80 x 25 screen model: newlines, wrap, scroll, positions.
#include <string>

#include <gtest/gtest.h>

#include "platform/screen_model.h"

using platform::ScreenModel;

namespace {

TEST(ScreenModel, NewlineGoesToColumnOneOfTheNextRow) {
    ScreenModel s;
    // Three newlines take the cursor from row 1 to row 4; the second, met on an empty row, leaves
    // row 2 blank.
    s.write("VELDRANE\n\nFile        = img.bin\n");
    EXPECT_EQ(s.row_text(1), "VELDRANE");
    EXPECT_EQ(s.row_text(2), "");
    EXPECT_EQ(s.row_text(3), "File        = img.bin");
    EXPECT_EQ(s.column(), 1);
    EXPECT_EQ(s.row(), 4);
}

TEST(ScreenModel, ControlCharacters) {
    ScreenModel s;
    s.write("abcdef\rXY");  // carriage return: back to column 1, overwriting
    EXPECT_EQ(s.row_text(1), "XYcdef");
    // After XY the cursor is at column 3. The backspaces move it to column 1 without erasing, so Z
    // replaces only the X.
    s.write("\b\bZ");
    EXPECT_EQ(s.row_text(1), "ZYcdef");
    s.gotoxy(1, 2);
    // The tab moves from column 2 to the next stop, column 9, where b lands; the bell takes no
    // cell, so the cursor ends at 10.
    s.write("a\tb\a");
    EXPECT_EQ(s.row_text(2), "a       b");
    EXPECT_EQ(s.column(), 10);
    s.gotoxy(1, 3);
    s.write("\bq");  // nothing left of column 1
    EXPECT_EQ(s.row_text(3), "q");
}

TEST(ScreenModel, WrapsAtColumn80) {
    ScreenModel s;
    s.write(std::string(79, 'a').c_str());
    EXPECT_EQ(s.column(), 80);
    // b fills column 80 and the cursor wraps at once, not when the next character comes, so c
    // starts row 2.
    s.write("bc");
    EXPECT_EQ(s.row_text(1), std::string(79, 'a') + "b");
    EXPECT_EQ(s.row_text(2), "c");
    EXPECT_EQ(s.row(), 2);
    // A full row followed by a newline leaves an empty row, as on the console.
    ScreenModel t;
    t.write((std::string(80, 'x') + "\nnext").c_str());
    EXPECT_EQ(t.row_text(2), "");
    EXPECT_EQ(t.row_text(3), "next");
}

TEST(ScreenModel, ScrollsAtTheBottomRow) {
    ScreenModel s;
    // Placing each row with gotoxy keeps newlines, and so any scroll, out of the setup.
    for (int r = 1; r <= 25; ++r) {
        s.gotoxy(1, r);
        s.write(("row " + std::to_string(r)).c_str());
    }
    s.write("\nnew bottom");
    EXPECT_EQ(s.row_text(1), "row 2");
    EXPECT_EQ(s.row_text(24), "row 25");
    EXPECT_EQ(s.row_text(25), "new bottom");
    EXPECT_EQ(s.row(), 25);
    // Writing into the last cell scrolls as well.
    s.gotoxy(80, 25);
    // Wrapping from column 80 of row 25 would need a row 26, so everything moves up one row and
    // the mark ends in row 24.
    s.write("!");
    EXPECT_EQ(s.row_text(24).back(), '!');
    EXPECT_EQ(s.row_text(25), "");
    EXPECT_EQ(s.row(), 25);
    EXPECT_EQ(s.column(), 1);
}

TEST(ScreenModel, GotoxyPlacesTheCursor) {
    ScreenModel s;
    s.gotoxy(35, 9);
    s.write("/");
    s.gotoxy(55, 15);
    s.write("Time out");
    EXPECT_EQ(s.cell(35, 9), '/');
    EXPECT_EQ(s.text(55, 15, 8), "Time out");
    s.gotoxy(80, 25);
    EXPECT_EQ(s.column(), 80);
    EXPECT_EQ(s.row(), 25);
}

TEST(ScreenModel, OutOfRangePositionsAreIgnored) {
    // Pairs are column, then row; the first four lie just outside the edges 1 to 80 and 1 to 25.
    const int bad[][2] = {{0, 5}, {81, 5}, {5, 0}, {5, 26}, {-1, -1}, {1000, 1}};
    for (const auto& p : bad) {
        SCOPED_TRACE(std::to_string(p[0]) + "," + std::to_string(p[1]));
        ScreenModel s;
        s.gotoxy(10, 3);
        s.gotoxy(p[0], p[1]);
        EXPECT_EQ(s.column(), 10);
        EXPECT_EQ(s.row(), 3);
    }
    ScreenModel s;
    EXPECT_EQ(s.cell(0, 1), ' ');
    EXPECT_EQ(s.cell(81, 1), ' ');
    EXPECT_EQ(s.cell(1, 26), ' ');
    EXPECT_EQ(s.row_text(0), "");
    EXPECT_EQ(s.row_text(26), "");
    // Columns 81 and 82 do not exist but still count as blanks, so the result keeps the length
    // asked for.
    EXPECT_EQ(s.text(79, 1, 4), "    ");
}

TEST(ScreenModel, ClearEmptiesAndHomes) {
    ScreenModel s;
    s.gotoxy(20, 20);
    s.write("x");
    s.clear();
    // Each row is dumped without trailing blanks and ends in a newline, so an empty screen is 25
    // newlines.
    EXPECT_EQ(s.dump(), std::string(25, '\n'));
    EXPECT_EQ(s.column(), 1);
    EXPECT_EQ(s.row(), 1);
}

}  // namespace
