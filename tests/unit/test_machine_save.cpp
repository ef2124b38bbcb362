// Machines saved as text that loads back to the same machine and that
// lspci -F reads.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "machine_file.h"
#include "machine_save.h"
#include "machine_file_check.h"
#include "sim_fixture.h"

namespace {

namespace fs = std::filesystem;

TEST(MachineSave, SavedMachinesLoadBackToTheSameState)
{
    for (const auto &entry : fs::directory_iterator(MACHINES_DIR)) {
        std::ostringstream warn;
        Machine m = load_machine_file(entry.path().string(), warn);
        // The state a run may leave: a changed register, a changed mask.
        if (!m.devices.empty()) {
            Device &d = m.devices.begin()->second;
            d.write8(0x3C, 0x0B);
            d.wmask[0x40] = 0xA5;
        }
        std::ostringstream saved;
        save_machine(saved, m);
        std::string warnings;
        Machine back = parse(saved.str(), &warnings, machine_file_check::NAME);
        // What the machine is, not what its file lacked: devices in
        // mechanism #2's ports where the bridge has none.
        std::set<std::string> loaded = machine_file_check::said(warn.str()),
                              again = machine_file_check::said(warnings);
        EXPECT_TRUE(std::includes(loaded.begin(), loaded.end(), again.begin(), again.end()))
            << entry.path() << "\n" << warnings;
        EXPECT_EQ(back.mech1, m.mech1) << entry.path();
        EXPECT_EQ(back.mech2, m.mech2) << entry.path();
        ASSERT_EQ(back.devices.size(), m.devices.size()) << entry.path();
        for (const auto &[loc, dev] : m.devices) {
            const Device &b = back.devices.at(loc);
            EXPECT_EQ(b.config, dev.config) << entry.path();
            EXPECT_EQ(b.wmask, dev.wmask) << entry.path();
            EXPECT_EQ(b.text, dev.text) << entry.path();
        }
    }
}

TEST(MachineSave, SavedLinesStayShortEnoughForLspci)
{
    Machine m = parse("00:03.0 " + std::string(400, 'x') + "\n" + ROW0);
    std::ostringstream saved;
    save_machine(saved, m);
    std::istringstream in(saved.str());
    for (std::string line; std::getline(in, line);)
        EXPECT_LE(line.size(), 253u) << line.substr(0, 20);
    EXPECT_EQ(parse(saved.str()).devices.begin()->second.config, m.devices.begin()->second.config);

    // Where the cut falls after a blank, the line saved has none at its end,
    // so that the file saved again is the same file.
    Machine words = parse("00:03.0 " + std::string(244, 'x') + " yyyy\n" + ROW0);
    std::ostringstream once, twice;
    save_machine(once, words);
    save_machine(twice, parse(once.str()));
    EXPECT_EQ(once.str(), twice.str());
    EXPECT_EQ(once.str().find(" \n"), std::string::npos);
}

}  // namespace
