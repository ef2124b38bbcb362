// A PC as the boot image's BIOS side meets it, for host tests of that side
// (console.cpp, com1.cpp, restart.cpp): its ports, the BIOS's screen and
// keyboard calls, the BIOS data area, each faked in bios_fixture.cpp.
#pragma once
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

// A UART of the PC's family: the registers of the 8250, and the scratch
// register the 16450 and 16550 added.
struct Uart {
    bool scratch = false;
    bool drains = true;  // false: the transmitter never empties
    std::deque<char> received;
    std::string sent;
    uint8_t ier = 0, lcr = 0, mcr = 0, divisor_low = 0, divisor_high = 0, scratch_value = 0;
    bool holding = false;  // a character waits in the transmitter
};

// Why the board went through a reset: "keyboard controller", "CF9",
// "port 92", "triple fault".  Thrown by the fake where the board resets.
struct Reset {
    std::string how;
};

struct Board {
    std::optional<Uart> uart;  // nothing at uart_port without one
    uint16_t uart_port = 0x3F8;
    uint16_t bda_com1 = 0x3F8;  // the BIOS data area's first serial port
    std::deque<char> keys;      // what INT 16h has to give
    bool int16_stub = false;    // INT 16h a bare IRET: a key always waits, none comes
    std::string screen;         // what INT 10h showed

    // The restart's ways: which of them reset this board.
    bool kbc = true, kbc_resets = true, cf9_resets = true;
    std::optional<uint8_t> port92 = 0x02;  // System Control Port A, A20 on
    bool port92_resets = true;
    uint32_t host_bridge_id = 0x12378086;  // 00:00.0 under mechanism #1
    uint32_t config_address = 0;

    // The writes to the restart's ports and CONFIG_ADDRESS, in order
    // ("outb 0064 fe", "outl 0cf8 80000000").
    std::vector<std::string> writes;
    unsigned lsr_reads = 0, key_polls = 0;
};

// The board the fakes answer for; each test sets it up afresh.
extern Board board;
void new_board(const Board &b);
