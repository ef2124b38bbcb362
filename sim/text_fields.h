// The words and hex numbers that machine files and reports are made of.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

bool is_blank(char c);  // a space or a tab
std::string_view skip_blanks(std::string_view s);
bool starts_with(std::string_view s, std::string_view start);
std::vector<std::string_view> split_words(std::string_view s);

// Counts in words: the word for n of a thing, one where n is 1 and many
// otherwise, and that word after the number ("1 row", "2 rows").
std::string_view by_count(uint64_t n, std::string_view one, std::string_view many);
std::string counted(uint64_t n, std::string_view one, std::string_view many);

bool is_hex(std::string_view s);  // one or more hex digits, nothing else
uint64_t hex_value(std::string_view s);
// val in at least digits hex digits: lower case as lspci writes them, upper
// case as the tool does.
std::string hex_text(uint64_t val, int digits);
std::string upper_hex_text(uint64_t val, int digits);
