// A small writer of JSON text, indented two spaces per level. Strings are
// escaped so that any bytes give valid JSON: quote, backslash and control
// bytes as escapes, valid UTF-8 as it is, and a byte that is not part of
// valid UTF-8 (a file name in a DOS code page) as the character of the same
// number, U+0080 to U+00FF, as Latin-1 reads it.
#pragma once
#include <string>
#include <vector>

class JsonWriter {
public:
    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    // The name of the next member of the object being written.
    void key(const char* name);
    void string(const std::string& text);
    // A string whose text goes in as it stands, unescaped: a mark that is
    // replaced before anybody reads the document.
    void unescaped_string(const std::string& text);
    void number(long long value);
    void boolean(bool value);
    void null();
    const std::string& text() const { return out_; }

    // text as a JSON string, quotes included.
    static std::string quoted(const std::string& text);

private:
    void value_prefix();
    void newline();
    void close(char bracket);
    std::string out_;
    // Per open object or array: whether it has a member yet.
    std::vector<bool> open_;
    bool after_key_ = false;
};

// The member key with value as a string, or null when value is empty.
void write_string_or_null(JsonWriter& w, const char* key, const std::string& value);
