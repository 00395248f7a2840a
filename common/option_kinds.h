// What every program's table of options says of an option besides its
// word: how many arguments it takes and what its value is, so that the
// help, the bash completion and the fuzz dictionary are all read from the
// one row (the completion and the dictionary are written from the tables
// at build time, completion/option_words.cpp).
#pragma once
#include <cstddef>

// "--version": the program's name and version, and nothing else done.
inline constexpr char kVersionWord[] = "--version";

// The arguments an option word takes after it.
enum class Takes : unsigned char {
    Nothing,
    Value,          // the next argument, always
    OptionalValue,  // the next argument unless it is an option word that ends it
};

// What the option's value is, for the completion.
enum class ValueKind : unsigned char {
    None,         // takes nothing
    Speed,        // a word of the speed table
    File,         // a file name
    Folder,       // a folder name
    ModuleCount,  // 0 to the port limit
    PortCount,    // 1 to the port limit
    Free,         // a number or a name nobody can guess: nothing offered
};

// The most help lines one option holds.
constexpr int kMaxHelpLines = 3;

namespace option_table {

constexpr bool same_text(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

// Self-checks of a table of rows with .word, .takes and .value: no word
// twice, and a value exactly where the word takes one.
template <class Row, size_t N>
constexpr bool words_unique(const Row (&rows)[N]) {
    for (size_t i = 0; i < N; ++i)
        for (size_t j = i + 1; j < N; ++j)
            if (same_text(rows[i].word, rows[j].word)) return false;
    return true;
}

template <class Row, size_t N>
constexpr bool arities_agree(const Row (&rows)[N]) {
    for (const Row& r : rows)
        if ((r.takes == Takes::Nothing) != (r.value == ValueKind::None)) return false;
    return true;
}

// Calls line(text) for each help line of the rows, in their order.
template <class Row, size_t N, class Line>
void for_each_help_line(const Row (&rows)[N], Line line) {
    for (const Row& r : rows)
        for (const char* text : r.help)
            if (text) line(text);
}

}  // namespace option_table
