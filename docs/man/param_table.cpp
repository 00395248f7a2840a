// Writes the manual page of the parameter file formats: copies the page's
// template and puts, in place of its marker line, one entry per parameter
// known by name, taken from the program's own table (MsgE2prom), so that
// the page cannot drift from what the program accepts.
//
//   dwl-param-table TEMPLATE OUTPUT
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "msg/pc_msg.h"

namespace {

const char kMarker[] = ".\\\" GENERATED PARAMETER TABLE";

int half() { return MsgE2promSize / 2; }

// Width in the body of one element of this conversion.
int width_of(const std::string& type) {
    if (type == "%d" || type == "%c") return 1;
    if (type == "%u" || type == "%x") return 2;
    if (type == "%lu" || type == "%lx") return 4;
    return 0;
}

std::string plural(int n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// How a data line's value of this conversion is written, and its width.
std::string conversion(const std::string& type) {
    bool hex = type == "%x" || type == "%lx" || type == "%lu";
    return std::string(hex ? "hexadecimal" : "decimal") + ", " +
           plural(width_of(type), "byte", "bytes");
}

int colons(const char* name) {
    int n = 0;
    for (const char* p = name[0] ? name + 1 : name; *p; ++p) n += *p == ':';
    return n;
}

// Data lines one field takes.
int lines_of(const param_t& f) {
    switch (f.KindOfParam % 8) {
        case KIND_PADDING: return 0;
        case KIND_PACKED: return colons(f.ParamName);
        default: return 1;
    }
}

// Body bytes one field fills.
int bytes_of(const param_t& f) {
    int count = f.KindOfParam / 8;
    switch (f.KindOfParam % 8) {
        case KIND_PADDING: return 1;
        case KIND_ARRAY: return count * width_of(f.ParamType);
        default: return width_of(f.ParamType);
    }
}

// A packed word's name without its group tag: "TxEnStop(G11):4 ..." gives
// "TxEnStop:4 ...".
std::string without_group(const std::string& name) {
    size_t open = name.find('(');
    size_t close = name.find(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return name;
    return name.substr(0, open) + name.substr(close + 1);
}

std::string group_of(const std::string& name) {
    size_t open = name.find('(');
    size_t close = name.find(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return "";
    return name.substr(open + 1, close - open - 1);
}

bool same_field(const param_t& a, const param_t& b) {
    return a.KindOfParam == b.KindOfParam && strcmp(a.ParamType, b.ParamType) == 0 &&
           without_group(a.ParamName) == without_group(b.ParamName);
}

// The smallest period of the field list (the list itself when it repeats
// nothing).
int period_of(const param_t* fields, int n) {
    for (int p = 1; p < n; ++p) {
        if (n % p) continue;
        bool repeats = true;
        for (int i = p; i < n && repeats; ++i) repeats = same_field(fields[i], fields[i % p]);
        if (repeats) return p;
    }
    return n;
}

// One field list, neighbours of one conversion together:
// "PowerMin, PowerMax: decimal, 2 bytes each; 2 padding bytes (no line)".
std::string describe_fields(const param_t* fields, int n) {
    std::string out;
    for (int i = 0; i < n;) {
        const param_t& f = fields[i];
        int kind = f.KindOfParam % 8;
        int j = i + 1;
        while (j < n && fields[j].KindOfParam == f.KindOfParam &&
               strcmp(fields[j].ParamType, f.ParamType) == 0 && kind != KIND_PACKED)
            ++j;
        if (!out.empty()) out += "; ";
        if (kind == KIND_PADDING) {
            out += plural(j - i, "padding byte", "padding bytes") + " (no line)";
        } else if (kind == KIND_PACKED) {
            out +=
                "a packed word of 4 bytes, one decimal line (or 0x hexadecimal) per sub-field, "
                "first listed in the top bits: " +
                without_group(f.ParamName);
        } else {
            for (int k = i; k < j; ++k) out += std::string(k > i ? ", " : "") + fields[k].ParamName;
            out += ": " + conversion(f.ParamType) + (j - i > 1 ? " each" : "");
        }
        i = j;
    }
    return out;
}

// What the data lines of a write item hold.
std::string describe_row(const tab_Msg_t& row) {
    const param_t* fields = row.Param;
    int n = row.NbOfParam;
    if (n == 1 && fields[0].KindOfParam % 8 == KIND_ARRAY) {
        int count = fields[0].KindOfParam / 8;
        if (strcmp(fields[0].ParamType, "%c") == 0)
            return "a text of up to " + plural(count - 1, "character", "characters") +
                   " (a 0 byte ends it)";
        return std::to_string(count) + " values on the line, " + conversion(fields[0].ParamType) +
               " each";
    }
    if (n == 1 && fields[0].KindOfParam % 8 == KIND_SINGLE)
        return "one value, " + conversion(fields[0].ParamType);
    int p = period_of(fields, n);
    if (p == n) return describe_fields(fields, n);
    std::string groups = std::to_string(n / p) + " groups";
    std::string first = group_of(fields[0].ParamName);
    std::string last = group_of(fields[n - p].ParamName);
    if (!first.empty()) groups += " (" + first + " to " + last + ")";
    return groups + ", each: " + describe_fields(fields, p);
}

int row_lines(const tab_Msg_t& row) {
    int n = 0;
    for (int i = 0; i < row.NbOfParam; ++i) n += lines_of(row.Param[i]);
    return n;
}

int row_field_bytes(const tab_Msg_t& row) {
    int n = 0;
    for (int i = 0; i < row.NbOfParam; ++i) n += bytes_of(row.Param[i]);
    return n;
}

const tab_Msg_t* read_row(const char* name) {
    for (int i = half(); i < MsgE2promSize; ++i)
        if (strcmp(MsgE2prom[i].MsgName, name) == 0) return &MsgE2prom[i];
    return nullptr;
}

// Roff text: a backslash or a leading dot must not reach the formatter raw.
std::string roff(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
    }
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
    return out;
}

// The entries, in the table's order. Each is ".TP", the name, then one line
// "write 0xTTTT, read 0xTTTT, N bytes; L data lines: ...".
std::string table() {
    std::ostringstream out;
    for (int i = 0; i < half(); ++i) {
        const tab_Msg_t& row = MsgE2prom[i];
        const tab_Msg_t* read = read_row(row.MsgName);
        char head[96];
        snprintf(head, sizeof head, "write 0x%04X, read 0x%04X, %s; %s", row.MsgTyp,
                 read ? read->MsgTyp : 0, plural(row.MsgSize, "byte", "bytes").c_str(),
                 plural(row_lines(row), "data line", "data lines").c_str());
        std::string text = std::string(head) + ": " + describe_row(row) + ".";
        int field_bytes = row_field_bytes(row);
        if (field_bytes > row.MsgSize)
            text += " Only the first " + plural(row.MsgSize, "byte", "bytes") + " of the " +
                    std::to_string(field_bytes) + " that the line gives are sent.";
        else if (field_bytes + 1 == row.MsgSize)
            text += " The body's last byte goes out as 0.";
        else if (field_bytes < row.MsgSize)
            text += " The body's last " + std::to_string(row.MsgSize - field_bytes) +
                    " bytes go out as 0.";
        out << ".TP\n.B " << roff(row.MsgName) << "\n" << roff(text) << "\n";
    }
    return out.str();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: dwl-param-table TEMPLATE OUTPUT\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::cerr << "dwl-param-table: cannot read " << argv[1] << "\n";
        return 1;
    }
    std::ostringstream page;
    std::string line;
    bool placed = false;
    while (std::getline(in, line)) {
        if (line == kMarker) {
            page << table();
            placed = true;
        } else {
            page << line << "\n";
        }
    }
    if (!placed) {
        std::cerr << "dwl-param-table: " << argv[1] << " has no line " << kMarker << "\n";
        return 1;
    }
    std::ofstream out(argv[2], std::ios::trunc);
    out << page.str();
    if (!out.flush()) {
        std::cerr << "dwl-param-table: cannot write " << argv[2] << "\n";
        return 1;
    }
    return 0;
}
