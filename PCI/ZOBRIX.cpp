#include "ZOBRIX.h"

#include <cctype>
#include <cstdio>

#include "card_reports.h"
#include "config_access.h"
#include "config_ports.h"
#include "config_regs.h"
#include "ports.h"

namespace {

// The last dword that lies wholly within a function's 256 bytes.  Beyond
// it mechanism #1 would reach another function or device, and mechanism
// #2 the ports of the next device.
const uint16_t LAST_REG = CONFIG_SPACE_SIZE - 4;

// Under the switch, a bridge that is not followed says so in its place: where
// the functions of the bus behind it would have followed.
const char NOT_FOLLOWED[] = "            -->> BRIDGE NOT FOLLOWED: SECONDARY BUS=%02X, %s\n";

bool IsDumpSelector(uint16_t val)
{
    return val == HEADER_DUMP || val == FULL_DUMP;
}

// What the command line asks, its numbers converted once.  ac counts as
// the command line without the switch does: 1 for no number, 4 for n r d.
struct Command {
    int ac;
    uint16_t cardn, reg;
    uint32_t data;
};

// The words before n: the program's name, and the switch where it stands
// first.
int WordsBefore(int ac, char *av[])
{
    return ac >= 2 && IsWholeSwitch(av[1]) ? 2 : 1;
}

// The first three numbers present, converted into val: n, r and d.
// Returns the position in av of the first that holds no number, 0 if each
// does.
int Convert(int ac, char *av[], uint32_t val[3])
{
    int first = WordsBefore(ac, av);
    int bad = 0;
    for (int i = first; i < ac && i < first + 3; i++)
        if (!scan_hex(av[i], &val[i - first]) && !bad)
            bad = i;
    return bad;
}

Command MakeCommand(int ac, char *av[], const uint32_t val[3])
{
    return Command{ac - WordsBefore(ac, av) + 1, uint16_t(val[0]), uint16_t(val[1]), val[2]};
}

// Whether the command line gives a register offset beyond the function's
// 256 bytes.
bool RegBeyond(const Command &c)
{
    bool reg_is_offset = c.ac >= 3 && !(c.ac == 3 && IsDumpSelector(c.reg));
    return reg_is_offset && c.reg > LAST_REG;
}

// Arguments the scan must not run with: one of the first three numbers
// holds none (bad is its position in av), or an offset lies beyond the
// function's 256 bytes.  Tells why on stderr, after the banner already
// printed.
bool Refused(int ac, char *av[], int bad, const Command &c)
{
    fflush(stdout);
    if (bad) {
        PrintEscaped(stderr, BaseName(av[0]));
        fprintf(stderr, ": argument %d \"", bad);
        PrintEscaped(stderr, av[bad]);
        fprintf(stderr, "\" holds no hexadecimal number\n");
        return true;
    }
    if (RegBeyond(c)) {
        int pos = WordsBefore(ac, av) + 1;
        PrintEscaped(stderr, BaseName(av[0]));
        fprintf(stderr, ": argument %d \"", pos);
        PrintEscaped(stderr, av[pos]);
        fprintf(stderr, "\": register offset %X is above %X, the last dword of the 256-byte "
                "configuration space\n", c.reg, LAST_REG);
        return true;
    }
    return false;
}

void PrintBanner()
{
    printf("\nZOBRIX (V1.00)\n\n");
    printf("  ZOBRIX         -> List Memory and IO space of all cards\n");
    printf("  ZOBRIX n r     -> Display value of register r of card n\n");
    printf("  ZOBRIX n r d   -> Write value d to register r of card n\n\n");
}

// The register read of the selected card and, with a third number, the
// write and the read back.
void RegisterCommand(const Command &c, uint16_t bus, uint16_t dev, uint16_t m, uint16_t fn)
{
    uint32_t val = read_dw(c.reg, bus, dev, m, fn);
    printf("\n       >>>> Reg %02X = %08lX\n\n", c.reg, (unsigned long)val);
    if (c.ac != 4)
        return;
    // Held like a sizing (card_reports.cpp): under mechanism #2 the dword
    // is four byte writes, and a program ended between them would leave
    // the register half old, half new.  What is written stays, all ones
    // included, so the lines below may follow it: the user asked for it.
    port_hold();
    write_dw(c.reg, c.data, bus, dev, m, fn);
    port_release();
    val = read_dw(c.reg, bus, dev, m, fn);
    printf("       >>>> Writing Reg\n");
    printf("       >>>> Reg %02X = %08lX\n", c.reg, (unsigned long)val);
}

// What the command line asks of the card just listed, card number card.
// layout is its header layout under the switch, whose window report sizes
// by it; without the switch there is none.
void CardAction(const Command &c, uint16_t card, uint16_t bus, uint16_t dev, uint16_t fn,
                uint16_t m, const uint16_t *layout)
{
    if (c.ac == 1) {
        if (layout)
            DisplayFunctionWindow(bus, dev, fn, m, *layout);
        else
            DisplayWindow(bus, dev, m);
    } else if (c.ac == 2 && IsDumpSelector(c.cardn)) {
        DisplayRegisters(bus, dev, m, c.cardn, fn);
    } else if (c.ac >= 3 && card == c.cardn) {
        if (c.ac == 3 && IsDumpSelector(c.reg))
            DisplayRegisters(bus, dev, m, c.reg, fn);
        else
            RegisterCommand(c, bus, dev, m, fn);
    }
}

// Bus 0, function 0 of each device, under mechanism #1 and then #2.
void ScanBus0(const Command &c)
{
    uint16_t card = 0;
    for (uint16_t m = 1; m <= 2; m++) {
        uint16_t bus = 0;
        uint16_t devs = m == 1 ? MECH1_DEVICES : MECH2_DEVICES;
        for (uint16_t dev = 0; dev < devs; dev++) {
            uint32_t id = read_dw(0, bus, dev, m);
            if (id == 0xFFFFFFFF)
                continue;
            card++;
            printf("CARD #%d  :  METHOD=%d BUS=%02X DEV=%02X ID=%08lX\n", card, m, bus, dev,
                   (unsigned long)id);
            CardAction(c, card, bus, dev, 0, m, nullptr);
        }
    }
}

// Bridges followed one behind the other at most.  Each level is a frame of
// the depth-first scan on the stack, and the DOS and boot programs keep at
// least 16 KiB of their segment for it: a misconfigured chain of bridges
// with ever higher secondary buses must not run the stack into the
// program.  Real hierarchies, Thunderbolt chains included, stay below.
const uint16_t MAX_BRIDGE_DEPTH = 32;

// The whole-machine scan under one mechanism: the command, the running
// card number, the bridges followed to reach the bus being scanned, and
// the buses already scanned, a bit each.
struct WholeScan {
    Command c;
    uint16_t m;
    uint16_t card;
    uint16_t depth;
    uint8_t scanned[256 / 8];
};

// The byte at reg, from the dword that holds it: mechanism #1 moves whole
// dwords.
uint8_t ReadByte(uint16_t reg, uint16_t bus, uint16_t dev, uint16_t m, uint16_t fn)
{
    return uint8_t(read_dw(reg & 0xFC, bus, dev, m, fn) >> 8 * (reg & 3));
}

void ScanBus(WholeScan &s, uint16_t bus);

// A bridge leads to the bus the firmware gave it as its secondary bus, if
// that bus is a new one above its own: 0 is a bridge not configured, and
// a bus not above its own or scanned already is a bridge misconfigured,
// which would list functions twice or run in a circle.
void FollowBridge(WholeScan &s, uint16_t bus, uint16_t sec)
{
    const char *why = nullptr;
    if (sec == 0)
        why = "UNCONFIGURED";
    else if (sec <= bus)
        why = "NOT ABOVE ITS OWN BUS";
    else if (s.scanned[sec / 8] & 1 << sec % 8)
        why = "ALREADY SCANNED";
    else if (s.depth >= MAX_BRIDGE_DEPTH)
        why = "TOO DEEP";
    if (why) {
        printf(NOT_FOLLOWED, sec, why);
        return;
    }
    s.depth++;
    ScanBus(s, sec);
    s.depth--;
}

// Function fn of the device, if it answers: its card line and its action,
// then for a bridge the bus behind it, so that the functions there follow
// the bridge.  Returns whether it answered, and its header type in
// *header.
bool ListFunction(WholeScan &s, uint16_t bus, uint16_t dev, uint16_t fn, uint8_t *header)
{
    uint32_t id = read_dw(0, bus, dev, s.m, fn);
    if (id == 0xFFFFFFFF)
        return false;
    *header = ReadByte(HEADER_TYPE_REG, bus, dev, s.m, fn);
    s.card++;
    printf("CARD #%d  :  METHOD=%d BUS=%02X DEV=%02X FUN=%X ID=%08lX\n", s.card, s.m, bus, dev,
           fn, (unsigned long)id);
    uint16_t layout = *header & LAYOUT_BITS;
    CardAction(s.c, s.card, bus, dev, fn, s.m, &layout);
    if (layout == BRIDGE_HEADER || layout == CARDBUS_HEADER)
        FollowBridge(s, bus, ReadByte(SECONDARY_BUS_REG, bus, dev, s.m, fn));
    return true;
}

// Every device of the bus: function 0, and functions 1-7 where function
// 0's header type says there are more (a single-function device of some
// older chipsets answers under every function number).
void ScanBus(WholeScan &s, uint16_t bus)
{
    s.scanned[bus / 8] = uint8_t(s.scanned[bus / 8] | 1 << bus % 8);
    uint16_t devs = s.m == 1 ? MECH1_DEVICES : MECH2_DEVICES;
    for (uint16_t dev = 0; dev < devs; dev++) {
        uint8_t header = 0, other = 0;
        if (!ListFunction(s, bus, dev, 0, &header) || !(header & MULTI_FUNCTION))
            continue;
        for (uint16_t fn = 1; fn < FUNCTIONS; fn++)
            ListFunction(s, bus, dev, fn, &other);
    }
}

// Every function the bridges of bus 0 lead to, under mechanism #1; under
// mechanism #2 only where mechanism #1 found none, so that a PC without
// it never has its ports 0xC000-0xCFFF touched, and a board that answers
// both lists each function once.
void ScanWhole(const Command &c)
{
    WholeScan s = {c, 1, 0, 0, {}};
    ScanBus(s, 0);
    if (s.card)
        return;
    s.m = 2;
    ScanBus(s, 0);
}

}  // namespace

// A full disk or a failed redirection loses a report silently on the way;
// the scan goes on to its end all the same, so that every register it sized
// is put back, and says so only then.
bool ReportWritten(const char *prog)
{
    fflush(stdout);
    if (!ferror(stdout))
        return true;
    PrintEscaped(stderr, BaseName(prog));
    fprintf(stderr, ": write error on standard output: the report is incomplete\n");
    return false;
}

bool ArgumentsRefused(int ac, char *av[])
{
    uint32_t val[3] = {0, 0, 0};
    int bad = Convert(ac, av, val);
    return bad || RegBeyond(MakeCommand(ac, av, val));
}

bool IsWholeSwitch(const char *word)
{
    return word[0] == WHOLE_SWITCH[0] && tolower((unsigned char)word[1]) == tolower(WHOLE_SWITCH[1]) &&
           word[2] == '\0';
}

// Unix paths end their directories with '/', DOS and UEFI paths with '\\'.
const char *BaseName(const char *path)
{
    const char *name = path;
    for (const char *p = path; *p; p++)
        if (*p == '/' || *p == '\\')
            name = p + 1;
    return name;
}

bool scan_hex(const char *s, uint32_t *val)
{
    while (isspace((unsigned char)*s))
        s++;
    bool minus = *s == '-';
    if (*s == '-' || *s == '+')
        s++;
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
        s += 2;
    if (!isxdigit((unsigned char)*s))
        return false;
    uint32_t acc = 0;
    for (; isxdigit((unsigned char)*s); s++) {
        char c = char(tolower((unsigned char)*s));
        acc = acc * 16 + uint32_t(isdigit((unsigned char)c) ? c - '0' : c - 'a' + 10);
    }
    *val = minus ? 0u - acc : acc;
    return true;
}

void PrintEscaped(FILE *f, const char *s)
{
    for (; *s; s++) {
        unsigned char c = (unsigned char)*s;
        const char plain[2] = {*s, '\0'};
        if (c == '\t')
            fprintf(f, "\\t");
        else if (c == '\n')
            fprintf(f, "\\n");
        else if (c == '\r')
            fprintf(f, "\\r");
        else if (c < 0x20 || c == 0x7F)
            fprintf(f, "\\x%02X", c);
        else
            fprintf(f, "%s", plain);
    }
}

int ZobrixMain(int ac, char *av[])
{
    uint32_t val[3] = {0, 0, 0};
    int bad = Convert(ac, av, val);
    Command c = MakeCommand(ac, av, val);
    PrintBanner();
    if (Refused(ac, av, bad, c))
        return 2;
    if (WordsBefore(ac, av) == 2)
        ScanWhole(c);
    else
        ScanBus0(c);
    return ReportWritten(av[0]) ? 0 : 1;
}
