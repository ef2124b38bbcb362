// What the host tests of the boot image's disk layer (test_disk.cpp) and
// FAT12 append (test_fat12_append.cpp) share: FAT volumes made by mformat
// into memory, checked by fsck.fat and read back by mtools, the programs
// any user checks a stick with; and the firmware's clock, fixed.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The tests' fixture: without the tools there is nothing to judge by, and
// the test is skipped, loudly.
class VolumeTest : public testing::Test {
protected:
    void SetUp() override;
};

using Image = std::vector<uint8_t>;
using Files = std::vector<std::pair<std::string, std::string>>;

// A volume made by `mformat -i IMAGE ARGS ::` (ARGS: "-f 1440"), with
// FILES (name, contents) copied into its root folder in that order.
Image MakeVolume(const std::string &args, const Files &files = {});

struct Fsck {
    int status;  // 0: clean
    std::string said;
};
// fsck.fat -n: checks, changes nothing.
Fsck CheckVolume(const Image &image);

// The file NAME of the root folder, byte for byte, as mtype reads it;
// nothing where mtype finds no such file.
std::optional<std::string> ReadBack(const Image &image, const std::string &name);

// The root folder as mdir lists it.
std::string Listing(const Image &image);

// Text of LEN bytes that differs at every offset from every other text this
// makes: lines naming the text's serial number and the byte offset.
std::string RunText(size_t len);

// The time the fake clock answers.
extern const char CLOCK_DATE[], CLOCK_TIME[];  // as mdir shows them
