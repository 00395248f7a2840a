#include "common/json_writer.h"

#include <cstdio>

namespace {

// Length of the valid UTF-8 sequence at s[i] (1 to 4), or 0 when the byte
// there does not begin one: overlong forms, surrogates and code points
// above U+10FFFF are not valid.
size_t utf8_length(const std::string& s, size_t i) {
    auto byte = [&](size_t j) { return static_cast<unsigned char>(s[j]); };
    unsigned char b = byte(i);
    size_t n;
    unsigned long cp;
    if (b < 0x80) return 1;
    if (b >= 0xC2 && b <= 0xDF) {
        n = 2;
        cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3;
        cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
        cp = b & 0x07;
    } else {
        return 0;
    }
    if (i + n > s.size()) return 0;
    for (size_t j = 1; j < n; ++j) {
        if ((byte(i + j) & 0xC0) != 0x80) return 0;
        cp = cp << 6 | (byte(i + j) & 0x3F);
    }
    if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

void escape_code(std::string& out, unsigned code) {
    char buf[8];
    snprintf(buf, sizeof buf, "\\u%04X", code);
    out += buf;
}

}  // namespace

std::string JsonWriter::quoted(const std::string& text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"':
                out += "\\\"";
                ++i;
                continue;
            case '\\':
                out += "\\\\";
                ++i;
                continue;
            case '\n':
                out += "\\n";
                ++i;
                continue;
            case '\r':
                out += "\\r";
                ++i;
                continue;
            case '\t':
                out += "\\t";
                ++i;
                continue;
        }
        if (c < 0x20 || c == 0x7F) {
            escape_code(out, c);
            ++i;
            continue;
        }
        size_t n = utf8_length(text, i);
        if (n == 0) {
            escape_code(out, c);  // not UTF-8: the Latin-1 character of that byte
            ++i;
            continue;
        }
        out.append(text, i, n);
        i += n;
    }
    return out + "\"";
}

void JsonWriter::newline() {
    out_ += '\n';
    out_.append(2 * open_.size(), ' ');
}

void JsonWriter::value_prefix() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (open_.empty()) return;
    if (open_.back()) out_ += ',';
    open_.back() = true;
    newline();
}

void JsonWriter::key(const char* name) {
    value_prefix();
    out_ += quoted(name) + ": ";
    after_key_ = true;
}

void JsonWriter::begin_object() {
    value_prefix();
    out_ += '{';
    open_.push_back(false);
}

void JsonWriter::begin_array() {
    value_prefix();
    out_ += '[';
    open_.push_back(false);
}

void JsonWriter::close(char bracket) {
    bool had_members = open_.back();
    open_.pop_back();
    if (had_members) newline();
    out_ += bracket;
    if (open_.empty()) out_ += '\n';
}

void JsonWriter::end_object() { close('}'); }
void JsonWriter::end_array() { close(']'); }

void JsonWriter::string(const std::string& text) {
    value_prefix();
    out_ += quoted(text);
}

void JsonWriter::unescaped_string(const std::string& text) {
    value_prefix();
    out_ += '"' + text + '"';
}

void JsonWriter::number(long long value) {
    value_prefix();
    out_ += std::to_string(value);
}

void JsonWriter::boolean(bool value) {
    value_prefix();
    out_ += value ? "true" : "false";
}

void JsonWriter::null() {
    value_prefix();
    out_ += "null";
}

void write_string_or_null(JsonWriter& w, const char* key, const std::string& value) {
    w.key(key);
    if (value.empty())
        w.null();
    else
        w.string(value);
}
