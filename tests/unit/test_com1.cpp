// COM1 on every UART of the PC's family, and nothing where none answers.
#include <gtest/gtest.h>

#include "bios.h"
#include "bios_fixture.h"

namespace {

Board WithUart(bool scratch, uint16_t port = 0x3F8)
{
    Board b;
    b.uart = Uart{};
    b.uart->scratch = scratch;
    b.uart_port = port;
    b.bda_com1 = port;
    return b;
}

// The 8250 of the first PCs has no scratch register; the 16450 and 16550
// have one.  Each is found, set to 115200 baud 8N1 with its interrupts
// off, and carries output and input.
TEST(Com1, EveryUartOfTheFamilyCarriesOutputAndInput)
{
    for (bool scratch : {false, true}) {
        new_board(WithUart(scratch));
        board.uart->ier = 0x0F;  // as a firmware may leave it
        ASSERT_TRUE(com1_start(0x3F8)) << "scratch " << scratch;
        const Uart &u = *board.uart;
        EXPECT_EQ(u.divisor_low | u.divisor_high << 8, 1) << "scratch " << scratch;
        EXPECT_EQ(u.lcr, 0x03) << "scratch " << scratch;
        EXPECT_EQ(u.ier, 0) << "scratch " << scratch;
        com1_write("zobrix> ", 8);
        EXPECT_EQ(u.sent, "zobrix> ") << "scratch " << scratch;
        board.uart->received = {'5', '\r'};
        char c = 0;
        EXPECT_TRUE(com1_read(&c) && c == '5') << "scratch " << scratch;
        EXPECT_TRUE(com1_read(&c) && c == '\r') << "scratch " << scratch;
        EXPECT_FALSE(com1_read(&c)) << "scratch " << scratch;
    }
}

// Ports with nothing behind them read all ones: no COM1, nothing sent, and
// no character ever waiting.
TEST(Com1, NothingAtThePortIsNoCom1)
{
    new_board(Board{});
    EXPECT_FALSE(com1_start(0));
    com1_write("text", 4);
    char c;
    EXPECT_FALSE(com1_read(&c));
    EXPECT_EQ(board.lsr_reads, 0u);
}

// COM1 is where the firmware's table says; where it says nothing, the
// standard 3F8h.
TEST(Com1, AtThePortTheFirmwareLists)
{
    struct Case {
        uint16_t uart_at, listed;
        bool found;
    } cases[] = {{0x3F8, 0x3F8, true}, {0x3F8, 0, true}, {0x2F8, 0x2F8, true}, {0x2F8, 0, false}};
    for (const Case &c : cases) {
        new_board(WithUart(false, c.uart_at));
        EXPECT_EQ(com1_start(c.listed), c.found) << std::hex << c.uart_at << " " << c.listed;
        com1_write("x", 1);
        EXPECT_EQ(board.uart->sent, c.found ? "x" : "") << std::hex << c.uart_at << " " << c.listed;
    }
}

// A transmitter that never empties is waited for a bounded time, then
// given up: the write returns and nothing more goes to it.
TEST(Com1, ATransmitterThatNeverEmptiesIsGivenUp)
{
    new_board(WithUart(true));
    board.uart->drains = false;
    ASSERT_TRUE(com1_start(0x3F8));
    com1_write("abc", 3);
    EXPECT_EQ(board.uart->sent, "a");
    unsigned reads = board.lsr_reads;
    com1_write("def", 3);
    EXPECT_EQ(board.lsr_reads, reads);
}

}  // namespace
