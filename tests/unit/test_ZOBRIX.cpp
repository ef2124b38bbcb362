#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "ZOBRIX.h"

namespace {

struct HexCase {
    const char *arg;
    bool ok;
    uint32_t val;
};

TEST(ScanHex, ConvertsLikeTheFormattedInputConversion)
{
    const HexCase cases[] = {
        {"0", true, 0},
        {"A", true, 0xA},
        {"a", true, 0xA},
        {"0A", true, 0xA},
        {"0xA", true, 0xA},
        {"0XfF", true, 0xFF},
        {"10", true, 0x10},
        {"FFFF", true, 0xFFFF},
        {"1FFFF", true, 0x1FFFF},
        {"-1", true, 0xFFFFFFFF},
        {"-2", true, 0xFFFFFFFE},
        {"+3c", true, 0x3C},
        {"-0x10", true, 0xFFFFFFF0},
        {"  \t12", true, 0x12},
        {"12xyz", true, 0x12},
        {"00x5", true, 0},
        {"123456789", true, 0x23456789},  // wraps modulo 2^32
        {"FFFFFFFFF", true, 0xFFFFFFFF},
        {"-123456789", true, 0xDCBA9877},
        {"", false, 0},
        {"   ", false, 0},
        {"xyz", false, 0},
        {"g", false, 0},
        {"0x", false, 0},
        {"0xg", false, 0},
        {"-", false, 0},
        {"+0x", false, 0},
        {"x1", false, 0},
        {"--1", false, 0},
    };
    for (const HexCase &c : cases) {
        uint32_t val = 0xDEADBEEF;
        EXPECT_EQ(scan_hex(c.arg, &val), c.ok) << '"' << c.arg << '"';
        EXPECT_EQ(val, c.ok ? c.val : 0xDEADBEEF) << '"' << c.arg << '"';
    }
}

// Where no overflow and no bare prefix is involved, the C library's %x
// must give the same value.
TEST(ScanHex, AgreesWithSscanfWithinRange)
{
    const char *args[] = {"0", "1", "9", "a", "F", "3c", "0x10", "0XAbCd", "+7", "-1", "-2",
                          " 42", "12xyz", "ffffffff", "-0x80000000", "00ff"};
    for (const char *a : args) {
        unsigned expect = 0;
        ASSERT_EQ(sscanf(a, "%x", &expect), 1) << a;
        uint32_t val = 0;
        EXPECT_TRUE(scan_hex(a, &val)) << a;
        EXPECT_EQ(val, expect) << a;
    }
}

// What PrintEscaped writes for s, read back from a temporary file.
std::string Escaped(const char *s)
{
    FILE *f = tmpfile();
    PrintEscaped(f, s);
    std::string text(size_t(ftell(f)), '\0');
    rewind(f);
    text.resize(fread(&text[0], 1, text.size(), f));
    fclose(f);
    return text;
}

TEST(PrintEscaped, ShowsControlCharactersAndKeepsEveryOtherByte)
{
    const struct {
        const char *arg, *shown;
    } cases[] = {
        {"x\ny", "x\\ny"},
        {"\t\r", "\\t\\r"},
        {"\x01\x1F\x7F\x1b[2J", "\\x01\\x1F\\x7F\\x1B[2J"},
        {"A:\\CARDS.TXT", "A:\\CARDS.TXT"},
        {"caf\xC3\xA9 \x80\xFF ~", "caf\xC3\xA9 \x80\xFF ~"},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Escaped(c.arg), c.shown) << c.shown;
}

}  // namespace
