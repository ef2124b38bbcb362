// "restart" on the BIOS side: each way of resetting tried in turn, where
// the board has it, and the reset button named where none works.
#include <gtest/gtest.h>

#include "bios.h"
#include "bios_fixture.h"
#include "session.h"

namespace {

using Lines = std::vector<std::string>;

// The fake board ends boot_restart() by throwing Reset, whose how names the way that worked.
// "returned" equals no case's how, so a boot_restart() that comes back fails the test.
std::string Restart()
{
    try {
        boot_restart();
    } catch (const Reset &r) {
        return r.how;
    }
    return "returned";
}

const char PRESS[] = "press its reset button";
// The host bridge's identification read through mechanism #1.
const Lines ID_READ = {"outl 0cf8 80000000", "outl 0cf8 00000000"};
// Two writes, as the reset comes from bit 2 going from 0 to 1 with bit 1 already set.
const Lines CF9 = {"outb 0cf9 02", "outb 0cf9 06"};
// Bit 0 going from 0 to 1 resets; bit 1, the A20 gate, stays set in both writes.
const Lines PORT92 = {"outb 0092 02", "outb 0092 03"};
const Lines PULSE = {"outb 0064 fe"};

Lines Join(std::initializer_list<Lines> parts)
{
    Lines all;
    for (const Lines &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

TEST(Restart, EachWayInTurnWhereTheBoardHasIt)
{
    struct Case {
        const char *board;
        bool kbc, kbc_resets;
        // Device ID in the upper half, vendor ID in the lower: 0x12378086 is device 1237 of vendor
        // 8086.
        uint32_t host_bridge;
        // What the board does on a CF9h reset, not whether one is expected: the 82434LX row sets
        // it too, so trying CF9h there would end in "CF9" instead of "port 92" and fail.
        bool cf9_resets;
        std::optional<uint8_t> port92;
        const char *how;
        Lines writes;
    } cases[] = {
        {"the keyboard controller resets", true, true, 0x12378086, true, 0x02,
         "keyboard controller", PULSE},
        {"i440FX with PIIX3", true, false, 0x12378086, true, 0x02, "CF9",
         Join({PULSE, ID_READ, CF9})},
        {"no keyboard controller, ICH9", false, false, 0x29C08086, true, 0x02, "CF9",
         Join({ID_READ, CF9})},
        {"AMD root complex with FCH", false, false, 0x14501022, true, 0x02, "CF9",
         Join({ID_READ, CF9})},
        {"82434LX, CF9h not the reset control", true, false, 0x04A38086, true, 0x02, "port 92",
         Join({PULSE, ID_READ, PORT92})},
        {"AMD 751", true, false, 0x70061022, true, 0x02, "port 92",
         Join({PULSE, ID_READ, PORT92})},
        {"no mechanism #1", true, false, 0xFFFFFFFF, true, 0x02, "port 92",
         Join({PULSE, ID_READ, PORT92})},
        {"a chipset whose CF9h does not reset", true, false, 0x71908086, false, 0x02, "port 92",
         Join({PULSE, ID_READ, CF9, PORT92})},
        {"nothing resets", true, false, 0x05971106, true, std::nullopt, "triple fault",
         Join({PULSE, ID_READ})},
    };
    for (const Case &c : cases) {
        Board b;
        b.uart = Uart{};
        b.kbc = c.kbc;
        b.kbc_resets = c.kbc_resets;
        b.host_bridge_id = c.host_bridge;
        b.cf9_resets = c.cf9_resets;
        b.port92 = c.port92;
        new_board(b);
        console_start();
        EXPECT_EQ(Restart(), c.how) << c.board;
        EXPECT_EQ(board.writes, c.writes) << c.board;
        // The address register must be back at 0 however the restart ended, even where no ID was
        // read.
        EXPECT_EQ(board.config_address, 0u) << c.board;
        // The std::string makes this compare text, not pointers. The message has to be out before
        // the triple fault, as nothing runs after it.
        bool said = c.how == std::string("triple fault");
        EXPECT_EQ(board.screen.find(PRESS) != std::string::npos, said) << c.board << board.screen;
        EXPECT_EQ(board.uart->sent.find(PRESS) != std::string::npos, said) << c.board;
    }
}

}  // namespace
