// The report's JSON writer: strings escaped so that any bytes give valid
// JSON (checked with a strict reader), and the reader itself refusing what
// is not JSON, so that "it parses" in the report tests means something.
#include "common/json_writer.h"

#include <gtest/gtest.h>

#include "tests/support/json_value.h"

namespace {

using testsupport::Json;
using testsupport::JsonReader;

TEST(JsonWriter, AnyBytesBecomeAValidStringThatReadsBack) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string written;    // between the quotes
        std::string read_back;  // what a reader decodes, UTF-8
    };
    const Case cases[] = {
        {"plain", "dwltgt.bin", "dwltgt.bin", "dwltgt.bin"},
        {"quote and backslash", "a\"b\\c", "a\\\"b\\\\c", "a\"b\\c"},
        {"line ends and tab", "1\n2\r3\t", "1\\n2\\r3\\t", "1\n2\r3\t"},
        {"other control bytes", std::string("\x00\x01\x1F\x7F", 4), "\\u0000\\u0001\\u001F\\u007F",
         std::string("\x00\x01\x1F\x7F", 4)},
        {"valid UTF-8 stays", "t\xC3\xA9l\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xA1",
         "t\xC3\xA9l\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xA1",
         "t\xC3\xA9l\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xA1"},
        {"a Latin-1 byte", "t\xE9l\xE9", "t\\u00E9l\\u00E9", "t\xC3\xA9l\xC3\xA9"},
        {"a sequence cut at the end", "x\xC3", "x\\u00C3", "x\xC3\x83"},
        {"an overlong form", "\xC0\xAF", "\\u00C0\\u00AF", "\xC3\x80\xC2\xAF"},
        {"an encoded surrogate", "\xED\xA0\x80", "\\u00ED\\u00A0\\u0080",
         "\xC3\xAD\xC2\xA0\xC2\x80"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", "\\u00F4\\u0090\\u0080\\u0080",
         "\xC3\xB4\xC2\x90\xC2\x80\xC2\x80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string q = JsonWriter::quoted(c.bytes);
        EXPECT_EQ(q, "\"" + c.written + "\"");
        Json v;
        std::string error;
        ASSERT_TRUE(JsonReader::parse(q, &v, &error)) << error;
        EXPECT_EQ(v.text, c.read_back);
    }
}

TEST(JsonWriter, NestedValuesFormOneDocument) {
    JsonWriter w;
    w.begin_object();
    w.key("n");
    w.number(-12);
    w.key("empty");
    w.begin_array();
    w.end_array();
    w.key("list");
    w.begin_array();
    w.boolean(true);
    w.null();
    w.begin_object();
    w.key("k\"");
    w.string("v");
    w.end_object();
    w.end_array();
    w.end_object();
    Json doc;
    std::string error;
    ASSERT_TRUE(JsonReader::parse(w.text(), &doc, &error)) << error << "\n" << w.text();
    EXPECT_EQ(doc["n"].integer(), -12);
    EXPECT_TRUE(doc["empty"].items.empty());
    ASSERT_EQ(doc["list"].items.size(), 3u);
    EXPECT_TRUE(doc["list"][0].boolean);
    EXPECT_TRUE(doc["list"][1].is_null());
    EXPECT_EQ(doc["list"][2]["k\""].text, "v");
}

TEST(JsonReader, RefusesWhatIsNotJson) {
    const char* bad[] = {
        "",
        "{\"a\": 1,}",
        "[1, 2,]",
        "{\"a\": 1, \"a\": 2}",
        "{\"a\": 1} x",
        "\"raw \x01 byte\"",
        "\"raw \n line end\"",
        "\"latin-1 \xE9\"",
        "\"\\uD800\"",
        "\"\\x41\"",
        "01",
        "1.",
        "{a: 1}",
        "'text'",
        "nul",
    };
    for (const char* text : bad) {
        Json v;
        std::string error;
        EXPECT_FALSE(JsonReader::parse(text, &v, &error)) << "taken: " << text;
    }
    Json v;
    std::string error;
    EXPECT_TRUE(JsonReader::parse(" {\"a\": [1, -2.5e3, \"\\uD83D\\uDCE1\", {}]}\n", &v, &error))
        << error;
    EXPECT_EQ(v["a"][2].text, "\xF0\x9F\x93\xA1");
}

}  // namespace
