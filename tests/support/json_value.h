// A strict JSON reader for tests (RFC 8259): a document that any rule
// breaks (a raw control byte or invalid UTF-8 in a string, a bad escape, a
// trailing comma, a duplicate member, anything after the value) is refused
// with the offset of the fault, so that "the report parses" means it is
// JSON that any reader takes.
#pragma once
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

// Parses a JSON text by recursive descent into a tree of values. parse() starts value() at depth
// 0; value() looks at one byte and hands over to the object, array, string, number or word reader,
// and the first two call value() again for their contents. The readers share one position in the
// text and return false through fail(), which stores the reason while the position stays where
// reading stopped. A node's kind tells which of its fields holds the value; the others keep their
// defaults. parsed() turns a refusal into a test failure.
struct Json {
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    bool boolean = false;
    double number = 0;
    std::string text;  // String: the decoded text, in UTF-8
    std::vector<Json> items;
    std::map<std::string, Json> members;

    bool has(const std::string& key) const { return members.count(key) != 0; }
    // The member, or a null when there is none.
    const Json& operator[](const std::string& key) const {
        // One shared null stands in for any absent member, so a chain such as doc["a"]["b"] can be
        // followed through a missing "a" and ends in a null instead of inserting anything.
        static const Json none;
        auto it = members.find(key);
        return it == members.end() ? none : it->second;
    }
    // Unlike the lookup by name, an index past the end throws std::out_of_range.
    const Json& operator[](size_t i) const { return items.at(i); }
    // The cast drops any fraction, and integers beyond 2^53 may already have been rounded in the
    // double.
    long long integer() const { return static_cast<long long>(number); }
    bool is_null() const { return kind == Null; }
};

class JsonReader {
public:
    // False, with where and why in *error, when text is not one JSON value.
    static bool parse(const std::string& text, Json* out, std::string* error) {
        JsonReader r(text);
        // The comma makes space() run before the end test, so white space after the value is
        // accepted and anything else is "trailing text". When value() has failed, neither runs,
        // and the position and reason of the first fault are kept.
        bool ok = r.value(out, 0) && (r.space(), r.pos_ == text.size() || r.fail("trailing text"));
        if (!ok && error) *error = "at " + std::to_string(r.pos_) + ": " + r.why_;
        return ok;
    }

private:
    explicit JsonReader(const std::string& t) : t_(t) {}
    bool fail(const char* why) {
        why_ = why;
        return false;
    }
    bool more() const { return pos_ < t_.size(); }
    // Gives 0 at the end of the text, which no grammar test accepts, so callers can peek without a
    // bounds check. A real zero byte looks the same here; string() therefore asks more() first.
    unsigned char peek() const { return more() ? static_cast<unsigned char>(t_[pos_]) : 0; }
    void space() {
        while (more() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r'))
            ++pos_;
    }
    bool word(const char* w) {
        size_t n = std::char_traits<char>::length(w);
        // compare() takes at most what is left of the text, so a cut-off "tru" is a mismatch and
        // not a read past the end.
        if (t_.compare(pos_, n, w) != 0) return fail("unknown word");
        pos_ += n;
        return true;
    }
    bool value(Json* out, int depth) {
        // The outermost value has depth 0, so a value inside 64 nested arrays is still read and
        // one inside 65 is refused. This bounds the recursion on the stack.
        if (depth > 64) return fail("nested too deep");
        space();
        switch (peek()) {
            case '{': return object(out, depth);
            case '[': return array(out, depth);
            case '"': out->kind = Json::String; return string(&out->text);
            case 't':
                out->kind = Json::Bool;
                out->boolean = true;
                return word("true");
            case 'f': out->kind = Json::Bool; return word("false");
            case 'n': out->kind = Json::Null; return word("null");
            // Empty text and stray bytes land here too, and number() refuses them with "a value
            // expected".
            default: out->kind = Json::Number; return number(&out->number);
        }
    }
    bool object(Json* out, int depth) {
        out->kind = Json::Object;
        ++pos_;
        space();
        if (peek() == '}') return ++pos_, true;
        for (;;) {
            space();
            std::string key;
            // After a comma the loop comes back here, so a trailing comma as in {"a":1,} meets the
            // brace and is refused.
            if (peek() != '"') return fail("a member name must be a string");
            if (!string(&key)) return false;
            // This has to come before the member is created below, since operator[] of the map
            // would return the existing entry and the second value would be read into it.
            if (out->members.count(key)) return fail("duplicate member");
            space();
            if (peek() != ':') return fail("':' expected");
            ++pos_;
            if (!value(&out->members[key], depth + 1)) return false;
            space();
            if (peek() == ',') {
                ++pos_;
                continue;
            }
            if (peek() == '}') return ++pos_, true;
            return fail("',' or '}' expected");
        }
    }
    bool array(Json* out, int depth) {
        out->kind = Json::Array;
        ++pos_;
        space();
        if (peek() == ']') return ++pos_, true;
        for (;;) {
            // The element is added first and filled in place. The pointer stays good during the
            // recursion, which adds to the items of the new element and not to this vector. In
            // [1,] the closing bracket is then read as a value and refused.
            out->items.emplace_back();
            if (!value(&out->items.back(), depth + 1)) return false;
            space();
            if (peek() == ',') {
                ++pos_;
                continue;
            }
            if (peek() == ']') return ++pos_, true;
            return fail("',' or ']' expected");
        }
    }
    bool number(double* out) {
        size_t start = pos_;
        if (peek() == '-') ++pos_;
        // A leading zero ends the integer part: of "012" just the 0 is taken, and the caller then
        // refuses the 1 that follows.
        if (peek() == '0') {
            ++pos_;
        } else if (peek() >= '1' && peek() <= '9') {
            while (isdigit(peek())) ++pos_;
        } else {
            return fail("a value expected");
        }
        if (peek() == '.') {
            ++pos_;
            if (!isdigit(peek())) return fail("digits expected after '.'");
            while (isdigit(peek())) ++pos_;
        }
        if (peek() == 'e' || peek() == 'E') {
            ++pos_;
            if (peek() == '+' || peek() == '-') ++pos_;
            if (!isdigit(peek())) return fail("digits expected in the exponent");
            while (isdigit(peek())) ++pos_;
        }
        *out = std::stod(t_.substr(start, pos_ - start));
        return true;
    }
    static bool isdigit(unsigned char c) { return c >= '0' && c <= '9'; }
    // Writes a code point as one to four bytes, the lead byte carrying the length and the top
    // bits, the others six bits each: 0xE9 becomes C3 A9. Surrogates must have been paired or
    // refused before the call.
    static void put_utf8(std::string* s, unsigned long cp) {
        if (cp < 0x80) {
            *s += static_cast<char>(cp);
        } else if (cp < 0x800) {
            *s += static_cast<char>(0xC0 | cp >> 6);
            *s += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            *s += static_cast<char>(0xE0 | cp >> 12);
            *s += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            *s += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            *s += static_cast<char>(0xF0 | cp >> 18);
            *s += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
            *s += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            *s += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    bool hex4(unsigned long* cp) {
        // Checked up front, so that the four peeks below stay inside the text.
        if (pos_ + 4 > t_.size()) return fail("short \\u escape");
        *cp = 0;
        for (int i = 0; i < 4; ++i) {
            unsigned char c = peek();
            int d = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
            if (d < 0) return fail("bad \\u escape");
            *cp = *cp << 4 | static_cast<unsigned long>(d);
            ++pos_;
        }
        return true;
    }
    // A raw UTF-8 sequence at pos_, copied when valid.
    bool utf8(std::string* s) {
        unsigned char b = peek();
        // The lead byte gives the length. C0 and C1 are left out because they could only start an
        // overlong form of ASCII, and a lone continuation byte gives 0 as well.
        size_t n = b >= 0xC2 && b <= 0xDF   ? 2
                   : b >= 0xE0 && b <= 0xEF ? 3
                   : b >= 0xF0 && b <= 0xF4 ? 4
                                            : 0;
        if (n == 0 || pos_ + n > t_.size()) return fail("invalid UTF-8");
        // Keeps the payload bits of the lead byte. For E2 82 AC that is 2, and the loop makes it
        // 0x82 and then 0x20AC.
        unsigned long cp = b & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
        for (size_t j = 1; j < n; ++j) {
            unsigned char c = static_cast<unsigned char>(t_[pos_ + j]);
            if ((c & 0xC0) != 0x80) return fail("invalid UTF-8");
            cp = cp << 6 | (c & 0x3F);
        }
        // Refuses overlong forms (E0 80 80 decodes to 0), encoded surrogates (ED A0 80 is 0xD800)
        // and values past the last code point.
        if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return fail("invalid UTF-8");
        s->append(t_, pos_, n);
        pos_ += n;
        return true;
    }
    bool string(std::string* s) {
        ++pos_;  // the opening quote
        for (;;) {
            if (!more()) return fail("unterminated string");
            unsigned char c = peek();
            if (c == '"') return ++pos_, true;
            if (c < 0x20) return fail("raw control byte in a string");
            if (c >= 0x80) {
                if (!utf8(s)) return false;
                continue;
            }
            ++pos_;
            if (c != '\\') {
                *s += static_cast<char>(c);
                continue;
            }
            char e = static_cast<char>(peek());
            ++pos_;
            switch (e) {
                case '"': *s += '"'; break;
                case '\\': *s += '\\'; break;
                case '/': *s += '/'; break;
                case 'b': *s += '\b'; break;
                case 'f': *s += '\f'; break;
                case 'n': *s += '\n'; break;
                case 'r': *s += '\r'; break;
                case 't': *s += '\t'; break;
                case 'u': {
                    unsigned long cp;
                    if (!hex4(&cp)) return false;
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        unsigned long low;
                        // A high surrogate has a meaning only with a low one right after it, so
                        // the next two characters must open another escape.
                        if (t_.compare(pos_, 2, "\\u") != 0) return fail("lone surrogate");
                        pos_ += 2;
                        if (!hex4(&low) || low < 0xDC00 || low > 0xDFFF)
                            return fail("lone surrogate");
                        // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200
                        // = 0x1F600.
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                        return fail("lone surrogate");
                    }
                    put_utf8(s, cp);
                    break;
                }
                default: return fail("bad escape");
            }
        }
    }

    // A reference to the caller's text, which has to outlive the reader; parse() keeps the reader
    // local for that reason.
    const std::string& t_;
    size_t pos_ = 0;
    std::string why_;
};

// text parsed; a test failure, with the fault and the text, when it is not
// one JSON value.
inline Json parsed(const std::string& text) {
    Json doc;
    std::string error;
    // EXPECT and not ASSERT, since ASSERT cannot be used in a function that returns a value. After
    // a failure the caller gets whatever had been read up to the fault.
    EXPECT_TRUE(JsonReader::parse(text, &doc, &error)) << error << "\n" << text;
    return doc;
}

}  // namespace testsupport
