#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <set>

#include "machine_file.h"
#include "machine_file_check.h"
#include "sim_fixture.h"

namespace {

namespace fs = std::filesystem;

// Each bundled machine with a few bytes overwritten, dropped or doubled:
// the loader takes some and refuses others, and owes each what
// machine_file_check.h says.
TEST(MachineFile, DamagedMachineFilesLoadOrAreRefusedAtOneOfTheirLines)
{
    std::mt19937 random(12345);
    const std::string bytes = "0123456789abcdefg:. \t\n\r#wmaskRegion[size=]KMG\x01\xff";
    int loaded = 0, refused = 0;
    // In name order, so that each file meets the same damage on every system.
    std::set<fs::path> files(fs::directory_iterator(MACHINES_DIR), fs::directory_iterator());
    for (const fs::path &file : files) {
        const std::string original = file_text(file);
        for (int n = 0; n < 40; n++) {
            std::string text = original;
            for (int edits = 1 + random() % 4; edits > 0 && !text.empty(); edits--) {
                size_t at = random() % text.size();
                switch (random() % 3) {
                case 0: text[at] = bytes[random() % bytes.size()]; break;
                case 1: text.erase(at, 1 + random() % 8); break;
                case 2: text.insert(at, text.substr(at, 1 + random() % 64)); break;
                }
            }
            machine_file_check::Verdict v = machine_file_check::check(text);
            EXPECT_EQ(v.fault, "") << file << " damaged, case " << n;
            (v.loaded ? loaded : refused)++;
        }
    }
    EXPECT_GT(loaded, 0);
    EXPECT_GT(refused, 0);
}

// An empty PC says so with a mechanisms line; a text in which nothing is
// understood (an empty standard input, a capture quoted in a mail reply)
// is refused, so that --save never writes an empty machine in its place.
TEST(MachineFile, AnEmptyBusIsAMechanismsLineAndNothingUnderstoodIsRefused)
{
    for (const std::string &text : {std::string("mechanisms 1 2\n"),
                                    "#" + std::string(4095, 'a') + "\r\n\nmechanisms 1\n"}) {
        Machine m = parse(text);
        EXPECT_TRUE(m.devices.empty()) << text;
    }
    const std::string nothing = "m.pci: no device line and no mechanisms line: not a machine file "
                                "(an empty PC is a file that says mechanisms 1)";
    const std::string quoted = "m.pci: lines start with '>', as a mail reply quotes them: remove the quoting";
    struct Case {
        std::string text, refusal;
    } cases[] = {
        {"", nothing},
        {"\n\n", nothing},
        {"# nothing here\n", nothing},
        {"Here is my capture:\n\n", nothing},
        {"On Monday you wrote:\n> 00:00.0 Host bridge: x\n> 00: 86 80 34 12 00 00 00 00 00 00 00 06 00 00 00 00\n",
         quoted},
        {">00:00.0 Host bridge: x\n>00: 86 80 34 12 00 00 00 00 00 00 00 06 00 00 00 00\n", quoted},
    };
    for (const Case &c : cases)
        EXPECT_EQ(refusal(c.text), c.refusal) << c.text;
}

}  // namespace
