// The console of the BIOS path: the screen through INT 10h, the keyboard
// through INT 16h (a USB keyboard too, where the firmware's USB legacy
// support serves it there), and COM1 (com1.cpp).
#include "bios.h"
#include "far_memory.h"
#include "session.h"

namespace {

// INT 10h's teletype call moves the cursor for CR, LF and Backspace but
// shows a tab as a glyph: tabs become spaces to the next multiple of 8,
// as DOS's console makes them.
const unsigned TAB = 8;
const unsigned SCREEN_COLUMNS = 80;
unsigned column;

void Teletype(char c)
{
    BiosRegs r = {};
    r.eax = 0x0E00 | uint8_t(c);
    r.ebx = 0x0007;  // page 0, grey for graphics modes
    bios_int(0x10, &r);
}

void ScreenPut(char c)
{
    if (c == '\t') {
        do
            ScreenPut(' ');
        while (column % TAB);
        return;
    }
    Teletype(c);
    if (c == '\r')
        column = 0;
    else if (c == '\b')
        column -= column > 0;
    else if (c != '\n')
        column = (column + 1) % SCREEN_COLUMNS;
}

// The BIOS data area: the serial ports' table (COM1's port first, 0 where
// the firmware found none or fills in no table), and the last row's
// number (EGA and later; 0 before).
const uint16_t BDA_SEGMENT = 0x40, BDA_COM1 = 0x00, BDA_LAST_ROW = 0x84;
const unsigned CGA_ROWS = 25;

bool KeyWaiting()
{
    BiosRegs r = {};
    r.eax = 0x0100;
    bios_int(0x16, &r);
    return !(r.flags & ZERO_FLAG);
}

// The key's ASCII character; 0 for the keys that have none (arrows,
// function keys), which the session passes over.
char ReadKey()
{
    BiosRegs r = {};
    r.eax = 0x0000;
    bios_int(0x16, &r);
    char c = char(r.eax & 0xFF);
    return c == char(0xE0) ? '\0' : c;
}

}  // namespace

// 80x25 text, which also clears whatever the BIOS left on the screen.
void console_start()
{
    BiosRegs r = {};
    r.eax = 0x0003;
    bios_int(0x10, &r);
    com1_start(uint16_t(FarByte(BDA_SEGMENT, BDA_COM1) | FarByte(BDA_SEGMENT, BDA_COM1 + 1) << 8));
}

// COM1 first: a board with no keyboard at all may have no more than a
// stub behind INT 16h, which says a key waits and gives none; the
// session passes over the 0 it reads, and the terminal is still heard.
char boot_read_char(bool *from_com1)
{
    for (;;) {
        char c;
        if (com1_read(&c)) {
            *from_com1 = true;
            return c;
        }
        if (KeyWaiting()) {
            *from_com1 = false;
            return ReadKey();
        }
    }
}

void boot_write_screen(const char *text, unsigned len)
{
    for (unsigned i = 0; i < len; i++)
        ScreenPut(text[i]);
}

void boot_write(const char *text, unsigned len)
{
    boot_write_screen(text, len);
    com1_write(text, len);
}

unsigned boot_screen_rows()
{
    uint8_t last = FarByte(BDA_SEGMENT, BDA_LAST_ROW);
    return last ? last + 1u : CGA_ROWS;
}
