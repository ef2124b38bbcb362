// The BIOS side's console: the screen, the keyboard and COM1 together.
#include <gtest/gtest.h>

#include "bios.h"
#include "bios_fixture.h"
#include "session.h"

namespace {

// With an 8250 at COM1 the text reaches the screen and the terminal, and a
// key typed on either is read, with where it came from; with nothing at
// 3F8h the screen and the keyboard work alone.
TEST(Console, ScreenAndKeyboardWithOrWithoutCom1)
{
    for (bool uart : {true, false}) {
        Board b;
        if (uart)
            b.uart = Uart{};
        new_board(b);
        console_start();
        boot_write("zobrix> ", 8);
        EXPECT_EQ(board.screen, "zobrix> ") << uart;
        if (uart) {
            EXPECT_EQ(board.uart->sent, "zobrix> ");
        }
        board.keys = {'a'};
        bool from_com1 = true;
        EXPECT_EQ(boot_read_char(&from_com1), 'a') << uart;
        EXPECT_FALSE(from_com1) << uart;
        if (uart) {
            board.uart->received = {'b'};
            EXPECT_EQ(boot_read_char(&from_com1), 'b');
            EXPECT_TRUE(from_com1);
        }
        boot_write_screen("-- more --", 10);
        EXPECT_EQ(board.screen, "zobrix> -- more --") << uart;
        if (uart) {
            EXPECT_EQ(board.uart->sent, "zobrix> ") << "the pause is the screen's alone";
        }
    }
}

// A board with no keyboard may have a bare stub behind INT 16h, which says
// a key waits and gives a 0: the terminal on COM1 is still read.
TEST(Console, Com1HeardWhereTheKeyboardServiceIsAStub)
{
    Board b;
    b.uart = Uart{};
    b.int16_stub = true;
    new_board(b);
    console_start();
    board.uart->received = {'5'};
    bool from_com1 = false;
    EXPECT_EQ(boot_read_char(&from_com1), '5');
    EXPECT_TRUE(from_com1);
}

// COM1 is the firmware's first serial port, as DOS takes it.
TEST(Console, Com1WhereTheFirmwareListsIt)
{
    Board b;
    b.uart = Uart{};
    b.uart_port = b.bda_com1 = 0x2F8;
    new_board(b);
    console_start();
    boot_write("x", 1);
    EXPECT_EQ(board.uart->sent, "x");
}

}  // namespace
