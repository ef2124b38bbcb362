// The console of the BIOS path: the screen through INT 10h, the keyboard
// through INT 16h, and COM1 driven at its ports, the UART's registers,
// with no BIOS call (INT 14h knows no speed above 9600 baud).
#include "bios.h"
#include "disk.h"
#include "ports.h"
#include "session.h"

namespace {

// COM1 at 115200 baud, 8 data bits, no parity, 1 stop bit.
const uint16_t COM1 = 0x3F8;
const uint16_t UART_DATA = 0, UART_IER = 1, UART_FCR = 2, UART_LCR = 3, UART_MCR = 4,
               UART_LSR = 5, UART_SCRATCH = 7;
const uint8_t LCR_DIVISOR_LATCH = 0x80, LCR_8N1 = 0x03;
const uint8_t DIVISOR_115200 = 1;
const uint8_t FIFO_ON_CLEARED = 0x07;
const uint8_t MCR_DTR_RTS = 0x03;
const uint8_t LSR_RECEIVED = 0x01, LSR_THR_EMPTY = 0x20;

// Without a UART the ports read all ones, which would look like a
// character always waiting: COM1 is used only where its scratch register
// keeps what is written to it.
bool com1_present;

void Com1Init()
{
    port_out8(COM1 + UART_SCRATCH, 0x5A);
    if (port_in8(COM1 + UART_SCRATCH) != 0x5A)
        return;
    com1_present = true;
    port_out8(COM1 + UART_IER, 0);
    port_out8(COM1 + UART_LCR, LCR_DIVISOR_LATCH);
    port_out8(COM1 + UART_DATA, DIVISOR_115200);
    port_out8(COM1 + UART_IER, 0);
    port_out8(COM1 + UART_LCR, LCR_8N1);
    port_out8(COM1 + UART_FCR, FIFO_ON_CLEARED);
    port_out8(COM1 + UART_MCR, MCR_DTR_RTS);
}

void Com1Put(char c)
{
    while (!(port_in8(COM1 + UART_LSR) & LSR_THR_EMPTY)) {
    }
    port_out8(COM1 + UART_DATA, uint8_t(c));
}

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

// 80x25 text, which also clears whatever the BIOS left on the screen.
void ScreenInit()
{
    BiosRegs r = {};
    r.eax = 0x0003;
    bios_int(0x10, &r);
}

// The BIOS data area: the last row's number (EGA and later; 0 before).
uint8_t FarByte(uint16_t seg, uint16_t off)
{
    uint8_t c;
    asm volatile("movw %w1, %%fs\n\tmovb %%fs:(%k2), %0" : "=q"(c) : "r"(seg), "r"(uint32_t(off)));
    return c;
}
const uint16_t BDA_SEGMENT = 0x40, BDA_LAST_ROW = 0x84;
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

// The keyboard controller pulses the processor's reset line on command
// FEh; where it does not, a processor with no interrupt table to go to
// resets itself (a triple fault).
const uint16_t KBC_STATUS = 0x64;
const uint8_t KBC_INPUT_FULL = 0x02, KBC_PULSE_RESET = 0xFE;

}  // namespace

uint16_t program_segment()
{
    uint16_t cs;
    asm("movw %%cs, %0" : "=r"(cs));
    return cs;
}

// The program is linked at offset 0 of its segment: an address is the offset.
uint16_t program_offset(const void *p)
{
    return uint16_t(uintptr_t(p));
}

char boot_read_char(bool *from_com1)
{
    for (;;) {
        if (KeyWaiting()) {
            *from_com1 = false;
            return ReadKey();
        }
        if (com1_present && (port_in8(COM1 + UART_LSR) & LSR_RECEIVED)) {
            *from_com1 = true;
            return char(port_in8(COM1 + UART_DATA));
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
    for (unsigned i = 0; com1_present && i < len; i++)
        Com1Put(text[i]);
}

unsigned boot_screen_rows()
{
    uint8_t last = FarByte(BDA_SEGMENT, BDA_LAST_ROW);
    return last ? last + 1u : CGA_ROWS;
}

void boot_restart()
{
    for (unsigned tries = 0; tries < 0x10000 && (port_in8(KBC_STATUS) & KBC_INPUT_FULL); tries++) {
    }
    port_out8(KBC_STATUS, KBC_PULSE_RESET);
    static const uint16_t no_idt[3] = {0, 0, 0};
    asm volatile("lidtl %0\n\tint3" : : "m"(no_idt));
    for (;;) {
    }
}

// Called once by start.S, with the drive the BIOS booted from.
extern "C" [[noreturn]] void bios_main(uint32_t drive)
{
    disk_open(uint8_t(drive));
    ScreenInit();
    Com1Init();
    boot_session();
}
