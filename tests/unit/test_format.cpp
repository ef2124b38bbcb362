// The printf engine of the DOS and UEFI programs against the host's own
// printf, on the conversions the tool prints with and their edge values.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "format.h"

namespace {

std::string ours(const char *fmt, ...)
{
    std::string text;
    va_list ap;
    va_start(ap, fmt);
    format([](char c, void *ctx) { static_cast<std::string *>(ctx)->push_back(c); }, &text, fmt,
           ap);
    va_end(ap);
    return text;
}

template <typename... Args>
std::string host(const char *fmt, Args... args)
{
    char buf[512];
    snprintf(buf, sizeof buf, fmt, args...);
    return buf;
}

#define SAME(fmt, ...) EXPECT_EQ(ours(fmt, __VA_ARGS__), host(fmt, __VA_ARGS__)) << fmt

}  // namespace

TEST(Format, NumbersAsTheHostPrintsThem)
{
    for (int v : {0, 1, 9, 10, 48, 65535, -1, -3, 2147483647}) {
        SAME("CARD #%d  :", v);
        SAME("[%5d]", v);
        SAME("[%05d]", v);
    }
    for (unsigned v : {0u, 5u, 0xFCu, 0xFFFFu, 0x1234u}) {
        SAME("[%02X]", v);
        SAME("%X", v);
    }
    for (unsigned long v : {0ul, 0xFFFFFFFFul, 0x80001810ul, 0xEul}) {
        SAME("0x%08lX", v);
        SAME("%lX", v);
    }
}

TEST(Format, StringsAndPlainText)
{
    for (const char *s : {"", "I/O", "MEMORY", "BIOS", "a longer label than seven"}) {
        SAME("-->>%7s BASE=", s);
        SAME("%s\n", s);
    }
    SAME("\nZOBRIX (V1.00)\n\n%s", "");
    SAME("%s: argument %d \"%s\" holds no hexadecimal number\n", "ZOBRIX.COM", 2, "xyz");
}

// What the host would print differently shows in the line, and the rest of
// the line still follows.  An unknown conversion takes no argument.
TEST(Format, UnknownConversionsAppearAsWritten)
{
    struct Case {
        const char *fmt;
        const char *text;
    } cases[] = {
        {"a%ub", "a%ub"},
        {"%x|%d", "%x|7"},
        {"100%% [%d]", "100%% [7]"},
        {"[%-5d]", "[%-5d]"},
        {"%c%d", "%c7"},
        {"%08lu.", "%08lu."},
        {"end%", "end%"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ours(c.fmt, 7), c.text) << c.fmt;
}
