#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "ZOBRIX.h"
#include "sim_fixture.h"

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

// A machine of three levels of bridges: each function's device ID is its
// location (BBDF), the vendor 1234.  Header types: 80 a multi-function
// device, 01 a PCI-to-PCI bridge, 02 a CardBus bridge; a bridge's bus
// numbers (primary, secondary, subordinate) at 0x18.
const char TREE[] =
    "00:00.0 host bridge\n00: 34 12 00 00 06 00 00 00 00 00 00 06 00 00 00 00\n"
    "00:01.0 multi-function device\n00: 34 12 10 00 00 00 00 00 00 00 00 02 00 00 80 00\n"
    "00:01.2 its function 2 (function 1 is missing)\n00: 34 12 12 00 00 00 00 00 00 00 00 02 00 00 00 00\n"
    "00:02.0 single-function device\n00: 34 12 20 00 00 00 00 00 00 00 00 02 00 00 00 00\n"
    "00:02.1 what a chipset that ignores the function number shows\n00: 34 12 21 00 00 00 00 00 00 00 00 02 00 00 00 00\n"
    "00:03.0 bridge to buses 1-2\n00: 34 12 30 00 07 00 00 00 00 00 04 06 00 00 01 00\n"
    "10: 00 00 00 00 00 00 00 00 00 01 02 00 00 00 00 00\n"
    "01:00.0 bridge to bus 2\n00: 34 12 00 01 07 00 00 00 00 00 04 06 00 00 01 00\n"
    "10: 00 00 00 00 00 00 00 00 01 02 02 00 00 00 00 00\n"
    "02:05.0 device\n00: 34 12 50 02 00 00 00 00 00 00 00 02 00 00 00 00\n"
    "02:06.0 bridge to its own bus\n00: 34 12 60 02 07 00 00 00 00 00 04 06 00 00 01 00\n"
    "10: 00 00 00 00 00 00 00 00 02 02 02 00 00 00 00 00\n"
    "01:01.0 device\n00: 34 12 10 01 00 00 00 00 00 00 00 02 00 00 00 00\n"
    "00:04.0 bridge not configured\n00: 34 12 40 00 00 00 00 00 00 00 04 06 00 00 01 00\n"
    "00:05.0 bridge to bus 2 again\n00: 34 12 50 00 07 00 00 00 00 00 04 06 00 00 01 00\n"
    "10: 00 00 00 00 00 00 00 00 00 02 02 00 00 00 00 00\n"
    "00:06.0 CardBus bridge to bus 3\n00: 34 12 60 00 07 00 00 00 00 00 07 06 00 00 02 00\n"
    "10: 00 00 00 00 00 00 00 00 00 03 03 00 00 00 00 00\n"
    "03:00.0 card\n00: 34 12 00 03 00 00 00 00 00 00 00 02 00 00 00 00\n"
    "07:00.0 on a bus no bridge leads to\n00: 34 12 00 07 00 00 00 00 00 00 00 02 00 00 00 00\n";

// What the tool prints from its first card line on, for the words after
// its name.
std::string CardsOf(SimPc &, std::vector<const char *> args)
{
    args.insert(args.begin(), "zobrix");
    args.push_back(nullptr);
    std::string out = printed([&] { ZobrixMain(int(args.size()) - 1, const_cast<char **>(args.data())); });
    size_t first = out.find("CARD #");
    return first == std::string::npos ? out : out.substr(first);
}

std::string Card(int n, int m, const char *loc, const char *id)
{
    return "CARD #" + std::to_string(n) + "  :  METHOD=" + std::to_string(m) + " " + loc + " ID=" + id +
           "\n";
}

std::string NotFollowed(const char *bus, const char *why)
{
    return std::string("            -->> BRIDGE NOT FOLLOWED: SECONDARY BUS=") + bus + ", " + why + "\n";
}

// Depth first: the functions behind a bridge follow it; function 1-7 only
// where function 0 says the device has them; the three bridges that are
// not followed say why.  Under mechanism #2 alone the same, numbered the
// same.
std::string TreeCards(int m)
{
    return Card(1, m, "BUS=00 DEV=00 FUN=0", "00001234") + Card(2, m, "BUS=00 DEV=01 FUN=0", "00101234") +
           Card(3, m, "BUS=00 DEV=01 FUN=2", "00121234") + Card(4, m, "BUS=00 DEV=02 FUN=0", "00201234") +
           Card(5, m, "BUS=00 DEV=03 FUN=0", "00301234") + Card(6, m, "BUS=01 DEV=00 FUN=0", "01001234") +
           Card(7, m, "BUS=02 DEV=05 FUN=0", "02501234") + Card(8, m, "BUS=02 DEV=06 FUN=0", "02601234") +
           NotFollowed("02", "NOT ABOVE ITS OWN BUS") + Card(9, m, "BUS=01 DEV=01 FUN=0", "01101234") +
           Card(10, m, "BUS=00 DEV=04 FUN=0", "00401234") + NotFollowed("00", "UNCONFIGURED") +
           Card(11, m, "BUS=00 DEV=05 FUN=0", "00501234") + NotFollowed("02", "ALREADY SCANNED") +
           Card(12, m, "BUS=00 DEV=06 FUN=0", "00601234") + Card(13, m, "BUS=03 DEV=00 FUN=0", "03001234");
}

// Whether a traced port operation ("inb c310 -> 01") is on a port of
// mechanism #2's window.
bool InMech2Window(const std::string &op)
{
    std::istringstream in(op);
    std::string name;
    unsigned port = 0;
    in >> name >> std::hex >> port;
    return port >= 0xC000 && port <= 0xCFFF;
}

TEST(WholeMachine, EveryFunctionBehindTheBridgesDepthFirst)
{
    struct Case {
        const char *mechanisms;
        int listed_under;
    } cases[] = {
        {"mechanisms 1\n", 1},
        // Mechanism #1 finds them: mechanism #2's window stays untouched.
        {"mechanisms 1 2\n", 1},
        // Mechanism #1 finds nothing: mechanism #2, with the forward
        // register and the function bits.
        {"mechanisms 2\n", 2},
    };
    for (const Case &c : cases) {
        SimPc pc(std::string(c.mechanisms) + TREE);
        for (const char *sw : {"/A", "/a"})
            EXPECT_EQ(CardsOf(pc, {sw, "1"}), TreeCards(c.listed_under)) << c.mechanisms << sw;
        bool window = false;
        for (const std::string &op : pc.ports())
            window = window || InMech2Window(op);
        EXPECT_EQ(window, c.listed_under == 2) << c.mechanisms;
    }
}

// n counts in the order of the whole-machine scan and reaches the function
// behind the bridges, under either mechanism; so do the dumps.
TEST(WholeMachine, CardNumberSelectsAFunctionBehindTheBridges)
{
    for (const char *mechanisms : {"mechanisms 1\n", "mechanisms 2\n"}) {
        SimPc pc(mechanisms + std::string(TREE));
        std::string out = CardsOf(pc, {"/A", "7", "0"});
        EXPECT_NE(out.find("BUS=02 DEV=05 FUN=0 ID=02501234\n\n       >>>> Reg 00 = 02501234\n\n"),
                  std::string::npos) << mechanisms << out;
        out = CardsOf(pc, {"/A", "3", "8", "0600AB01"});
        EXPECT_NE(out.find("FUN=2 ID=00121234\n\n       >>>> Reg 08 = 02000000\n\n       >>>> Writing Reg\n"
                           "       >>>> Reg 08 = 02000000\n"),
                  std::string::npos) << mechanisms << out;
        EXPECT_EQ(pc.machine.devices.at({0, 1, 2}).config[0x08], 0) << "class code is read-only";
        out = CardsOf(pc, {"/A", "FFFF"});
        EXPECT_NE(out.find("BUS=03 DEV=00 FUN=0 ID=03001234\n\t[00] = 0x03001234\n"), std::string::npos)
            << mechanisms << out;
    }
}

// A chain of bridges, each on the bus the one before leads to, deeper than
// the scan follows: the 33 bridges on buses 00-20 are listed, the one on
// bus 20 is not followed to bus 21, and nothing past it is touched.
TEST(WholeMachine, AChainOfBridgesIsFollowedThirtyTwoDeep)
{
    std::string chain = "mechanisms 1\n";
    std::string expected;
    char hex[8];
    for (int bus = 0; bus < 40; bus++) {
        snprintf(hex, sizeof hex, "%02x", bus);
        std::string b = hex;
        snprintf(hex, sizeof hex, "%02x", bus + 1);
        std::string sec = hex;
        chain += b + ":00.0 bridge\n00: 34 12 " + b + " 00 07 00 00 00 00 00 04 06 00 00 01 00\n"
                 "10: 00 00 00 00 00 00 00 00 " + b + " " + sec + " " + sec + " 00 00 00 00 00\n";
        if (bus <= 32) {
            snprintf(hex, sizeof hex, "%04X", bus);
            std::string id = std::string("00") + (hex + 2) + "1234";
            expected += Card(bus + 1, 1, ("BUS=" + std::string(hex + 2) + " DEV=00 FUN=0").c_str(), id.c_str());
        }
    }
    expected += NotFollowed("21", "TOO DEEP");
    SimPc pc(chain);
    EXPECT_EQ(CardsOf(pc, {"/A", "1"}), expected);
}

// The switch shifts the words it stands before: what is refused names the
// word by its place on the command line, the switch counted.
TEST(WholeMachine, RefusalsNameTheWordAfterTheSwitch)
{
    struct Case {
        std::vector<const char *> args;
        const char *message;
    } cases[] = {
        {{"/A", "zz"}, "zobrix: argument 2 \"zz\" holds no hexadecimal number\n"},
        {{"/A", "1", "100"}, "zobrix: argument 3 \"100\": register offset 100 is above FC, the last dword of "
                             "the 256-byte configuration space\n"},
        {{"/A", "/A"}, "zobrix: argument 2 \"/A\" holds no hexadecimal number\n"},
        {{"1", "/A"}, "zobrix: argument 2 \"/A\" holds no hexadecimal number\n"},
        {{"/AA"}, "zobrix: argument 1 \"/AA\" holds no hexadecimal number\n"},
    };
    for (Case &c : cases) {
        SimPc pc(TREE);
        std::vector<char *> av{const_cast<char *>("zobrix")};
        for (const char *a : c.args)
            av.push_back(const_cast<char *>(a));
        av.push_back(nullptr);
        EXPECT_TRUE(ArgumentsRefused(int(av.size()) - 1, av.data())) << c.message;
        testing::internal::CaptureStderr();
        int status = 0;
        printed([&] { status = ZobrixMain(int(av.size()) - 1, av.data()); });
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        EXPECT_EQ(status, 2) << c.message;
        EXPECT_TRUE(pc.ports().empty()) << c.message;
    }
    // Three numbers after the switch are a write, as without it.
    const char *ok[] = {"zobrix", "/a", "1", "FC", "0", nullptr};
    EXPECT_FALSE(ArgumentsRefused(5, const_cast<char **>(ok)));
}

}  // namespace
