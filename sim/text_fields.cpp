/*
 * Stateless helpers that cut text into fields, read hex and word numbers for messages. Returned
 * views point into the caller's text, which must outlive them.
 */
#include "text_fields.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view skip_blanks(std::string_view s)
{
    size_t at = s.find_first_not_of(" \t");
    return at == std::string_view::npos ? std::string_view() : s.substr(at);
}

bool starts_with(std::string_view s, std::string_view start)
{
    // substr() cuts the count to what is there, so a shorter s just compares unequal.
    return s.substr(0, start.size()) == start;
}

std::vector<std::string_view> split_words(std::string_view s)
{
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && is_blank(s[i]))
            i++;
        size_t start = i;
        while (i < s.size() && !is_blank(s[i]))
            i++;
        // Trailing blanks leave nothing here, so no empty word is added.
        if (i > start)
            words.push_back(s.substr(start, i - start));
    }
    return words;
}

std::string_view by_count(uint64_t n, std::string_view one, std::string_view many)
{
    return n == 1 ? one : many;
}

std::string counted(uint64_t n, std::string_view one, std::string_view many)
{
    return std::to_string(n) + " " + std::string(by_count(n, one, many));
}

bool is_hex(std::string_view s)
{
    if (s.empty())
        return false;
    for (char c : s)
        if (!isxdigit((unsigned char)c))
            return false;
    return true;
}

uint64_t hex_value(std::string_view s)
{
    // The copy supplies the closing NUL a view may lack. Reading stops at the first character that
    // is no digit, and empty text gives 0.
    return strtoull(std::string(s).c_str(), nullptr, 16);
}

namespace {

std::string formatted(const char *format, uint64_t val, int digits)
{
    char buf[24];
    // digits is a minimum: 123 in two digits stays "123".
    snprintf(buf, sizeof buf, format, digits, (unsigned long long)val);
    return buf;
}

}  // namespace

std::string hex_text(uint64_t val, int digits)
{
    return formatted("%0*llx", val, digits);
}

std::string upper_hex_text(uint64_t val, int digits)
{
    return formatted("%0*llX", val, digits);
}
