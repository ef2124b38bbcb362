/*
 * Answers the port, BIOS and far-memory calls of the boot image's BIOS side from one global board,
 * so that a host test can set the board up, run the code and read the results back. Accesses
 * within the UART's eight registers go to the UART; the other ports cover the ways to reset and
 * the configuration access, and their writes are logged. A reset or an endless wait throws Reset,
 * which ends a run that would not return on a real PC. State carries over from call to call until
 * new_board replaces it.
 */
#include "bios_fixture.h"

#include <cstdio>

#include "bios.h"
#include "far_memory.h"
#include "ports.h"

Board board;

namespace {

const uint16_t UART_SPAN = 8;
// More LSR reads than any bounded wait makes: a wait without end.
const unsigned ENDLESS_READS = 10000000;

std::string Op(const char *op, uint16_t port, uint32_t val, int digits)
{
    char text[32];
    snprintf(text, sizeof text, "%s %04x %0*x", op, port, digits, val);
    return text;
}

// False without a UART, so a caller may dereference board.uart once this holds. With uart_port at
// 3F8 it covers 3F8 to 3FF.
bool AtUart(uint16_t port)
{
    return board.uart && port >= board.uart_port && port < board.uart_port + UART_SPAN;
}

uint8_t UartIn(Uart &u, uint16_t reg)
{
    // Bit 7 of the line control register turns registers 0 and 1 into the divisor's two bytes, for
    // reads and writes alike.
    bool latch = u.lcr & 0x80;
    switch (reg) {
    case 0:
        if (latch)
            return u.divisor_low;
        if (u.received.empty())
            return 0;
        {
            char c = u.received.front();
            u.received.pop_front();
            return uint8_t(c);
        }
    case 1:
        return latch ? u.divisor_high : u.ier;
    case 2:
        return 0x01;  // no interrupt pending
    case 3:
        return u.lcr;
    case 4:
        return u.mcr;
    case 5:
        if (++board.lsr_reads > ENDLESS_READS)
            throw Reset{"endless wait for the transmitter"};
        // Bit 0 says that a character was received, 60 that the transmitter is empty: an idle UART
        // reads 60, one that holds a character and has received none reads 00.
        return uint8_t((u.received.empty() ? 0 : 0x01) | (u.holding ? 0 : 0x60));
    case 6:
        return 0;
    default:
        return u.scratch ? u.scratch_value : 0xFF;  // the 8250 has no register 7
    }
}

void UartOut(Uart &u, uint16_t reg, uint8_t val)
{
    bool latch = u.lcr & 0x80;
    switch (reg) {
    case 0:
        if (latch)
            u.divisor_low = val;
        else if (!u.holding) {
            // With drains false the first character is still recorded; holding then stays set and
            // later ones are dropped.
            u.sent += char(val);
            u.holding = !u.drains;
        }
        break;
    case 1:
        if (latch)
            u.divisor_high = val;
        else
            u.ier = val & 0x0F;
        break;
    case 3:
        u.lcr = val;
        break;
    case 4:
        u.mcr = val & 0x1F;
        break;
    case 7:
        if (u.scratch)
            u.scratch_value = val;
        break;
    default:  // the FIFO control register of a 16550; nothing on the 8250
        break;
    }
}

}  // namespace

void new_board(const Board &b)
{
    board = b;
}

uint8_t port_in8(uint16_t port)
{
    if (AtUart(port))
        return UartIn(*board.uart, uint16_t(port - board.uart_port));
    switch (port) {
    case 0x64:
        return board.kbc ? 0x1C : 0xFF;
    case 0x92:
        return board.port92.value_or(0xFF);
    case 0x61:
        return 0x20;
    default:
        return 0xFF;
    }
}

void port_out8(uint16_t port, uint8_t val)
{
    if (AtUart(port)) {
        UartOut(*board.uart, uint16_t(port - board.uart_port), val);
        return;
    }
    if (port >= 0x3F8 && port < 0x400)
        return;  // nothing there
    // Logged before the throws below, so the write that resets the board is in the list too.
    board.writes.push_back(Op("outb", port, val, 2));
    if (port == 0x64 && board.kbc && val == 0xFE && board.kbc_resets)
        throw Reset{"keyboard controller"};
    if (port == 0xCF9 && (val & 0x04) && board.cf9_resets)
        throw Reset{"CF9"};
    if (port == 0x92 && board.port92) {
        // Only a change of bit 0 from 0 to 1 resets: 03 written over 02 does, 03 written over 03
        // does not.
        bool rising = (val & 1) && !(*board.port92 & 1);
        board.port92 = val;
        if (rising && board.port92_resets)
            throw Reset{"port 92"};
    }
}

void port_out32(uint16_t port, uint32_t val)
{
    board.writes.push_back(Op("outl", port, val, 8));
    if (port == 0xCF8)
        board.config_address = val;
}

uint32_t port_in32(uint16_t port)
{
    if (port == 0xCFC && board.config_address == 0x80000000)
        return board.host_bridge_id;
    return 0xFFFFFFFF;
}

// INT 10h: the mode (which clears the screen) and the teletype; INT 16h:
// the keyboard, which must have a key when one is read.
extern "C" void bios_int(uint8_t n, BiosRegs *r)
{
    uint8_t ah = uint8_t(r->eax >> 8), al = uint8_t(r->eax);
    // Clear flags tell a poll that a key waits. The stub returns with just that, and EAX as the
    // caller left it.
    r->flags = 0;
    if (n == 0x16 && board.int16_stub)
        return;
    if (n == 0x10 && ah == 0x00)
        board.screen.clear();
    else if (n == 0x10 && ah == 0x0E)
        board.screen += char(al);
    else if (n == 0x16 && ah == 0x01) {
        if (board.keys.empty() && ++board.key_polls > ENDLESS_READS)
            throw Reset{"a wait for a key that never comes"};
        // A poll leaves the key in the queue; only AH=00 takes it out.
        r->flags = board.keys.empty() ? ZERO_FLAG : 0;
    }
    else if (n == 0x16 && ah == 0x00) {
        if (board.keys.empty())
            throw Reset{"a wait for a key that never comes"};
        r->eax = uint8_t(board.keys.front());
        board.keys.pop_front();
    }
}

extern "C" void triple_fault()
{
    throw Reset{"triple fault"};
}

// The BIOS data area: the serial ports' table, the last row (24).
uint8_t FarByte(uint16_t seg, unsigned off)
{
    // The word is stored low byte first: for 3F8, offset 0 gives F8 and offset 1 gives 03.
    if (seg == 0x40 && off < 2)
        return uint8_t(board.bda_com1 >> (8 * off));
    return seg == 0x40 && off == 0x84 ? 24 : 0;
}

// The restart reads the host bridge's identification under mechanism #1
// alone; only mechanism #2's accesses hold.
void port_hold() {}

void port_release() {}
