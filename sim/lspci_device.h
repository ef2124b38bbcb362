// A device of an lspci capture as its lines give it, and the device model
// made of it once its last line is read: the window sizes placed and
// checked, the write mask, and a warning for each register it cannot size.
#pragma once
#include <array>
#include <bitset>
#include <optional>
#include <string>
#include <vector>

#include "device.h"
#include "line_source.h"

const unsigned ROW_BYTES = 16;  // bytes in one hex row
const unsigned ROWS = CONFIG_SPACE_SIZE / ROW_BYTES;  // rows in the configuration space

// A window line of lspci -v, which has no "Region N:": lspci prints them
// in register order, and the address is what the register holds.
struct UnnamedWindow {
    unsigned line;
    bool is_io;
    std::optional<uint64_t> addr;  // none for "<unassigned>" and the like
    uint64_t size;
};

struct PendingDevice {
    Location loc;
    unsigned line = 0;  // of the device line
    Device dev;
    WindowSizes sizes{};
    std::array<unsigned, ROM_WINDOW + 1> size_lines{};  // where each size was given
    std::vector<UnnamedWindow> unnamed;
    size_t indent = 0;  // of the device's own lines; deeper ones are a capability's
    bool in_capabilities = false;  // past an unindented Capabilities line
    ConfigBytes wmask_rows{};
    std::bitset<ROWS> overridden;  // rows given by wmask lines
    std::bitset<ROWS> rows_given;
    std::optional<unsigned> last_row;  // offset of the last hex row so far
    unsigned stray_line = 0;  // a skipped line after the last hex row
    std::bitset<ROM_WINDOW + 1> unsized_said;  // windows already warned of
    std::optional<uint64_t> rom_addr;  // where the ROM line says the ROM is
    bool access_denied = false;  // lspci could not read all it wanted to show
};

// p's device, its write mask the header's defaults for the sizes given, or
// the wmask rows where there are some.
Device finish_device(PendingDevice &p, const LineSource &lines);

// "I/O window at c000 (base address register at 0x14)" where one of p's
// decoded I/O windows holds ports of mechanism #2's window, else "".
std::string window_in_mech2_ports(const PendingDevice &p);
