#include "ZOBRIX.h"

#include <cctype>
#include <cstdio>

#include "card_reports.h"
#include "config_access.h"
#include "config_ports.h"
#include "config_regs.h"
#include "ports.h"

namespace {

const uint16_t HEADER_DUMP = 0xFFFF;
const uint16_t FULL_DUMP = 0xFFFE;
// The last dword that lies wholly within a function's 256 bytes.  Beyond
// it mechanism #1 would reach another function or device, and mechanism
// #2 the ports of the next device.
const uint16_t LAST_REG = CONFIG_SPACE_SIZE - 4;

bool IsDumpSelector(uint16_t val)
{
    return val == HEADER_DUMP || val == FULL_DUMP;
}

// The first three arguments present, converted into val: n, r and d.
// Returns the position of the first that holds no number, 0 if each does.
int Convert(int ac, char *av[], uint32_t val[3])
{
    int bad = 0;
    for (int i = 1; i < ac && i <= 3; i++)
        if (!scan_hex(av[i], &val[i - 1]) && !bad)
            bad = i;
    return bad;
}

// Whether the command line gives a register offset beyond the function's
// 256 bytes.
bool RegBeyond(int ac, uint16_t reg)
{
    bool reg_is_offset = ac >= 3 && !(ac == 3 && IsDumpSelector(reg));
    return reg_is_offset && reg > LAST_REG;
}

// Arguments the scan must not run with: one of the first three holds no
// number (bad is its position), or an offset lies beyond the function's
// 256 bytes.  Tells why on stderr, after the banner already printed.
bool Refused(int ac, char *av[], int bad, uint16_t reg)
{
    fflush(stdout);
    if (bad) {
        PrintEscaped(stderr, BaseName(av[0]));
        fprintf(stderr, ": argument %d \"", bad);
        PrintEscaped(stderr, av[bad]);
        fprintf(stderr, "\" holds no hexadecimal number\n");
        return true;
    }
    if (RegBeyond(ac, reg)) {
        PrintEscaped(stderr, BaseName(av[0]));
        fprintf(stderr, ": argument 2 \"");
        PrintEscaped(stderr, av[2]);
        fprintf(stderr, "\": register offset %X is above %X, the last dword of the 256-byte "
                "configuration space\n", reg, LAST_REG);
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

// The register read of the selected card and, with a third argument, the
// write and the read back.
void RegisterCommand(int ac, uint16_t reg, uint32_t data, uint16_t bus, uint16_t dev, uint16_t m)
{
    uint32_t val = read_dw(reg, bus, dev, m);
    printf("\n       >>>> Reg %02X = %08lX\n\n", reg, (unsigned long)val);
    if (ac != 4)
        return;
    // Held like a sizing (card_reports.cpp): under mechanism #2 the dword
    // is four byte writes, and a program ended between them would leave
    // the register half old, half new.  What is written stays, all ones
    // included, so the lines below may follow it: the user asked for it.
    port_hold();
    write_dw(reg, data, bus, dev, m);
    port_release();
    val = read_dw(reg, bus, dev, m);
    printf("       >>>> Writing Reg\n");
    printf("       >>>> Reg %02X = %08lX\n", reg, (unsigned long)val);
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
    return Convert(ac, av, val) || RegBeyond(ac, uint16_t(val[1]));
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
    uint16_t cardn = uint16_t(val[0]);
    uint16_t reg = uint16_t(val[1]);
    uint32_t data = val[2];
    PrintBanner();
    if (Refused(ac, av, bad, reg))
        return 2;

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
            if (ac == 1)
                DisplayWindow(bus, dev, m);
            else if (ac == 2 && IsDumpSelector(cardn))
                DisplayRegisters(bus, dev, m, cardn);
            else if (ac >= 3 && card == cardn) {
                if (ac == 3 && IsDumpSelector(reg))
                    DisplayRegisters(bus, dev, m, reg);
                else
                    RegisterCommand(ac, reg, data, bus, dev, m);
            }
        }
    }
    return ReportWritten(av[0]) ? 0 : 1;
}
