// Small text helpers the host writes everywhere: ids in hex, names compared
// without regard to case, lists joined into one line.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace gb {

// "0x1A2B": upper-case digits, at least `digits` of them.
std::string hex(uint64_t value, int digits = 0);

// ASCII letters in lower case; every other byte as it is.
std::string lower(std::string_view text);

// Equal but for the case of ASCII letters.
bool same_name(std::string_view a, std::string_view b);

// The words with `separator` between them ("a, b, c").
std::string join(const std::vector<std::string>& words, std::string_view separator = ", ");

// "1 gauge", "7 gauges": the count and the word, plural unless one.
std::string counted(long long n, std::string_view word);

// Bytes as printable ASCII for a message or a report: a byte outside ' '
// to '~' as \xHH, a backslash and a double quote escaped ("zemap\x80").
std::string printable(std::string_view bytes);

// A text as a terminal line shows it: printable ASCII as it is, every other
// byte (line ends, escape sequences, bells, UTF-8) as \xHH, so that nothing a
// file or a module wrote can move the cursor, recolour or rewrite the line.
std::string terminal_text(std::string_view bytes);

// A UTF-8 text as a page shows it: printable characters as they are; control
// characters (C0, DEL, C1), those that turn or hide text (U+200B to U+200F,
// U+2028 to U+202E, U+2060 to U+206F, U+FEFF) as \uHHHH, and bytes that are
// not UTF-8 as \xHH. The result is always valid UTF-8.
std::string visible_text(std::string_view utf8);

// One code of a text, appended as printable() shows a byte; a UTF-16 unit
// (`utf16`) of 0x80 or more as \uHHHH.
void append_printable(std::string& out, uint32_t code, bool utf16 = false);

// Edits between two texts, ignoring case: a letter put in, left out,
// changed, or two neighbours swapped ("rmp" is one from "rpm").
size_t edit_distance(std::string_view a, std::string_view b);

// Up to `count` of the names nearest to `text`, nearest first (ties in the
// order given): those within a third of its length (at least 2) in edits,
// then those that hold it or that it holds ("quantity" and
// "fuel_left_quantity"); for "did you mean".
std::vector<std::string> nearest(std::string_view text, const std::vector<std::string>& names, size_t count = 3);

// A number as a person writes it: the shortest text that reads back as it
// ("2450", "23.076923076923077", "inf", "nan").
std::string number_text(double v);

// "base[i]"
std::string indexed(std::string base, size_t i);

// The text broken at spaces into lines of at most `width` columns (a longer
// word stands alone), each line after the first begun with `indent` spaces;
// its own line breaks are kept. No line break at the end.
std::string wrap(std::string_view text, size_t width = 80, size_t indent = 0);

}  // namespace gb
