// The drivers' table: rows that hold together, the lookup by name, and the
// table in docs/serial-ports.md written from the same rows.
#include "platform/linux/driver_quirks.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace ls = platform::linux_serial;

namespace {

bool starts_with(const char* text, const char* start) {
    return std::string(text).compare(0, std::string(start).size(), start) == 0;
}

TEST(DriverQuirks, RowsHoldTogether) {
    std::set<std::string> names;
    for (const ls::DriverQuirks& q : ls::kDriverQuirks) {
        SCOPED_TRACE(q.driver[0] ? q.driver : "(no driver)");
        // One row per driver, by either of its names.
        EXPECT_TRUE(names.insert(q.driver).second);
        if (q.alias) {
            EXPECT_TRUE(names.insert(q.alias).second);
        }
        // Every column of the doc has its words; a row without a driver is
        // named by its family.
        for (const char* cell : {q.devices, q.cts_level, q.counter, q.used})
            EXPECT_TRUE(cell && cell[0]);
        if (!q.driver[0]) {
            EXPECT_TRUE(q.family && q.family[0]);
        }
        // A CTS that is always on comes with its warning, and a counter of
        // changes that never come is not trusted.
        EXPECT_EQ(q.cts_always_on, q.kind != nullptr);
        if (q.cts_always_on) {
            EXPECT_FALSE(q.counts_cts);
        }
        // The doc says what the port does with it.
        if (!q.counts_cts) {
            EXPECT_TRUE(starts_with(q.used, "the level")) << q.used;
            EXPECT_NE(std::string::npos, std::string(q.counter).find("never counts")) << q.counter;
        }
        if (starts_with(q.used, "the counter")) {
            EXPECT_TRUE(q.counts_cts);
        }
    }
}

TEST(DriverQuirks, AreFoundByNameOrAliasAndAnUnlistedDriverIsTrusted) {
    for (const ls::DriverQuirks& q : ls::kDriverQuirks) {
        EXPECT_EQ(&q, &ls::driver_quirks(q.driver)) << q.driver;
        if (q.alias) {
            EXPECT_EQ(&q, &ls::driver_quirks(q.alias)) << q.alias;
        }
    }
    const ls::DriverQuirks& other = ls::driver_quirks("some_new_driver");
    EXPECT_TRUE(other.counts_cts);
    EXPECT_FALSE(other.cts_always_on);
    EXPECT_EQ(nullptr, other.kind);
    // The names the ports act on, as the kernel spells them.
    EXPECT_FALSE(ls::driver_quirks("cdc_acm").counts_cts);
    EXPECT_TRUE(ls::driver_quirks("cdc_acm").cts_always_on);
    EXPECT_TRUE(ls::driver_quirks("serial8250").counts_cts);
}

// A row of the doc's table as the rows above write it.
std::string doc_row(const ls::DriverQuirks& q) {
    std::string name;
    if (q.driver[0]) {
        name = std::string("`") + q.driver + "`";
        if (q.alias) name += std::string(" / `") + q.alias + "`";
        if (q.family) name += std::string(" (") + q.family + ")";
    } else {
        name = q.family;
    }
    return "| " + name + " | " + q.devices + " | " + q.cts_level + " | " + q.counter + " | " +
           q.used + " |";
}

// The rows of the markdown table whose header starts with `header`.
std::vector<std::string> table_rows(const std::string& path, const std::string& header) {
    std::ifstream in(path);
    EXPECT_TRUE(in) << path;
    std::vector<std::string> rows;
    std::string line;
    while (std::getline(in, line) && line.compare(0, header.size(), header) != 0) {
    }
    std::getline(in, line);  // |---|---|
    while (std::getline(in, line) && !line.empty() && line[0] == '|') rows.push_back(line);
    return rows;
}

TEST(DriverQuirks, TheGuidesTableIsWrittenFromThem) {
    std::vector<std::string> expected;
    for (const ls::DriverQuirks& q : ls::kDriverQuirks) expected.push_back(doc_row(q));
    std::vector<std::string> doc =
        table_rows(DWL_SOURCE_DIR "/docs/serial-ports.md", "| driver | devices |");
    EXPECT_EQ(expected.size(), doc.size());
    for (size_t i = 0; i < expected.size() && i < doc.size(); ++i)
        EXPECT_EQ(expected[i], doc[i]) << "row " << i + 1;
    if (expected != doc) {
        std::ostringstream rows;
        for (const std::string& r : expected) rows << r << "\n";
        ADD_FAILURE() << "the table's rows in docs/serial-ports.md should read:\n" << rows.str();
    }
}

}  // namespace
