#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include "machine_file.h"
#include "machine_file_check.h"
#include "sim_fixture.h"

namespace {

namespace fs = std::filesystem;

const std::string DEV = "00:03.0 a card\n";
const std::string ROW0 = "00: 86 80 34 12 00 00 00 00 00 00 00 02 00 00 00 00\n";

// Hex rows of zeros from offset from up to offset to, each ending in eol.
std::string zero_rows(unsigned from, unsigned to, const std::string &eol)
{
    std::string text;
    char head[16];
    for (unsigned off = from; off < to; off += 16) {
        snprintf(head, sizeof head, "%02x:", off);
        text += head;
        for (int i = 0; i < 16; i++)
            text += " 00";
        text += eol;
    }
    return text;
}

TEST(MachineFile, MalformedFilesAreRefusedWithFileAndLine)
{
    struct Case {
        std::string text, error;
    } cases[] = {
        {DEV + "00: 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10\n",
         "m.pci:2: more than 16 bytes in a row"},
        {DEV + "08: 00 01\n", "m.pci:2: row offset 08: is not a multiple of 16"},
        {DEV + "00: 1g\n", "m.pci:2: byte '1g' is not two hexadecimal digits"},
        {DEV + "00: zz 00\n", "m.pci:2: byte 'zz' is not two hexadecimal digits"},
        {DEV + "00: 0\n", "m.pci:2: byte '0' is not two hexadecimal digits"},
        {DEV + "\tRegion 0: Memory at fe000000 [size=3Q]\n",
         "m.pci:2: size '3Q' is not a size lspci writes: decimal with an optional K, M, G, T, P or E, or bare hex"},
        {DEV + "\tRegion 0: Memory at fe000000 [size=17179869184G]\n",
         "m.pci:2: size '17179869184G' is larger than a 64-bit window"},
        {DEV + "\tRegion 7: Memory at fe000000 [size=4K]\n", "m.pci:2: Region 7 is not a base address register"},
        {DEV + ROW0 + "\n" + DEV, "m.pci:4: device 00:03.0 given twice"},
        {ROW0, "m.pci:1: hex row before any device line"},
        {"wmask " + ROW0, "m.pci:1: wmask row before any device line"},
        {"\tRegion 0: I/O ports at c000 [size=32]\n", "m.pci:1: indented line outside a device"},
        {"mechanisms 1 3\n", "m.pci:1: mechanisms line names '3': only 1 and 2 exist"},
        {"mechanisms\n", "m.pci:1: mechanisms line names no mechanism"},
        {"mechanisms 1\nmechanisms 2\n", "m.pci:2: a second mechanisms line"},
        {"# ok\n00:20.0 x\n", "m.pci:2: device number 20 is above 1f"},
        {DEV + "wmask 100: ff\n", "m.pci:2: row offset 100: is beyond the configuration space"},
        {DEV + std::string(10 << 20, 'a') + "\n", "m.pci:2: line longer than 4096 characters"},
        {DEV + "#" + std::string(4096, 'a') + "\r\n", "m.pci:2: line longer than 4096 characters"},
        {DEV + "#" + std::string(4096, 'a'), "m.pci:2: line longer than 4096 characters"},
        {std::string("\x7f" "ELF\x02\x01\x01\0\0\0", 10), "m.pci:1: control character 0x02: not a text line"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(refusal(c.text), c.error) << c.text.substr(0, 80);
}

// A line that never ends: text, then 'a' after 'a', served 4 KiB at a
// time up to 64 MiB, so that a loader that waits for the line end stops too.
class EndlessLine : public std::streambuf {
public:
    explicit EndlessLine(std::string start) : chunk_(std::move(start)) {}
    size_t served = 0;

private:
    int_type underflow() override
    {
        if (served >= (64u << 20))
            return traits_type::eof();
        if (served > 0)
            chunk_.assign(4096, 'a');
        setg(chunk_.data(), chunk_.data(), chunk_.data() + chunk_.size());
        served += chunk_.size();
        return traits_type::to_int_type(chunk_[0]);
    }

    std::string chunk_;
};

TEST(MachineFile, ALineWithNoEndIsRefusedAfterABoundedRead)
{
    EndlessLine input("# a comment\n" + DEV);
    std::istream in(&input);
    EXPECT_EQ(refusal(in), "m.pci:3: line longer than 4096 characters");
    // The first two lines, 4098 characters of the third, and the rest of
    // the chunk that held the last of them.
    EXPECT_LE(input.served, 3 * 4096u);
}

std::string file_text(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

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

TEST(MachineFile, LspciOutputLoadsAsItIs)
{
    // What lspci -vvv -xxxx prints, CRLF line ends and all: free text,
    // capability lines, extended rows, and the ROM the BIOS copied from
    // the boot display, whose size is not the ROM register's.
    std::string text =
        "00:02.0 VGA compatible controller: Device 1234:1111 (rev 02) (prog-if 00 [VGA controller])\r\n"
        "\tSubsystem: Red Hat, Inc. Device 1100\r\n"
        "\tControl: I/O+ Mem+ BusMaster- SpecCycle- MemWINV- VGASnoop- ParErr- Stepping- SERR- FastB2B- DisINTx-\r\n"
        "\tRegion 0: Memory at fd000000 (32-bit, prefetchable) [size=16M]\r\n"
        "\tRegion 2: Memory at febf0000 (32-bit, non-prefetchable) [size=4K]\r\n"
        "\tExpansion ROM at 000c0000 [disabled] [size=128K]\r\n"
        "\tKernel driver in use: bochs-drm\r\n"
        "00: 34 12 11 11 03 01 00 00 02 00 00 03 00 00 00 00\r\n"
        "10: 08 00 00 fd 00 00 00 00 00 00 bf fe 00 00 00 00\r\n" +
        zero_rows(0x20, 0x100, "\r\n") +
        "100: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\r\n"
        "ff0: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\r\n"
        "\r\n";
    std::string warnings;
    Machine m = parse(text, &warnings);
    ASSERT_EQ(m.devices.size(), 1u);
    Device &d = m.devices.begin()->second;
    EXPECT_EQ(d.text, "VGA compatible controller: Device 1234:1111 (rev 02) (prog-if 00 [VGA controller])");
    EXPECT_EQ(d.read32(0x18), 0xFEBF0000u);
    d.write32(0x18, 0xFFFFFFFF);
    EXPECT_EQ(d.read32(0x18), 0xFFFFF000u);
    EXPECT_EQ(warnings, "m.pci:6: device 00:02.0: expansion ROM register at 0x30: holds 00000000, not this "
                        "line's 000c0000, where the BIOS copied the ROM: size 0x20000 is the copy's, not the "
                        "register's; no size is assumed; the register ignores writes\n");
}

TEST(MachineFile, SavedMachinesLoadBackToTheSameState)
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

TEST(MachineFile, SavedLinesStayShortEnoughForLspci)
{
    Machine m = parse("00:03.0 " + std::string(400, 'x') + "\n" + ROW0);
    std::ostringstream saved;
    save_machine(saved, m);
    std::istringstream in(saved.str());
    for (std::string line; std::getline(in, line);)
        EXPECT_LE(line.size(), 253u) << line.substr(0, 20);
    EXPECT_EQ(parse(saved.str()).devices.begin()->second.config, m.devices.begin()->second.config);
}

// A folder of its own for one test, with a name no other run shares,
// removed with all it holds when the test ends, however it ends.
class TempDir {
public:
    TempDir()
    {
        std::string name = (fs::temp_directory_path() / "zobrix-test-XXXXXX").string();
        if (!mkdtemp(name.data()))
            throw fs::filesystem_error("mkdtemp", name, std::error_code(errno, std::generic_category()));
        path = name;
    }
    ~TempDir()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    fs::path path;
};

TEST(MachineFile, SaveReplacesTheFileAndReportsTheSystemsError)
{
    TempDir temp;
    const fs::path &dir = temp.path;
    Machine m = parse("mechanisms 2\n" + DEV + ROW0);
    save_machine_file((dir / "m.pci").string(), m);
    save_machine_file((dir / "m.pci").string(), m);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    std::ostringstream warn;
    EXPECT_TRUE(load_machine_file((dir / "m.pci").string(), warn).mech2);

    for (const fs::path &bad : {dir / "missing.pci", dir}) {
        try {
            load_machine_file(bad.string(), warn);
            ADD_FAILURE() << "loaded " << bad;
        } catch (const MachineFileError &e) {
            std::string expect = bad.string() + (bad == dir ? ": Is a directory" : ": No such file or directory");
            EXPECT_EQ(e.what(), expect);
        }
    }
}

TEST(MachineFile, SaveRefusesWhatItCannotReplaceAndSaysWhy)
{
    TempDir temp;
    const fs::path &dir = temp.path;
    fs::create_directory(dir / "sub");
    std::ofstream(dir / "m.pci") << "old\n";
    fs::create_symlink("m.pci", dir / "link");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
    std::string d = dir.string();
    struct Case {
        std::string path, error;
    } cases[] = {
        {d + "/sub", d + "/sub: Is a directory"},
        {d + "/link", d + "/link: a symbolic link, not a regular file"},
        {d + "/fifo", d + "/fifo: a device, FIFO or socket, not a regular file"},
        {d + "/none/m.pci", d + "/none/m.pci: " + d + "/none: No such file or directory"},
        // procfs answers a new name in a folder that exists with ENOENT.
        {"/proc/version", "/proc/version: cannot create a file in /proc: its file system makes no new files"},
    };
    Machine m = parse(DEV + ROW0);
    for (const Case &c : cases) {
        try {
            save_machine_file(c.path, m);
            ADD_FAILURE() << "saved to " << c.path;
        } catch (const FileError &e) {
            EXPECT_EQ(e.what(), c.error);
        }
    }
    std::set<std::string> left;
    for (const auto &entry : fs::directory_iterator(dir))
        left.insert(entry.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"fifo", "link", "m.pci", "sub"}));
    EXPECT_EQ(file_text(dir / "m.pci"), "old\n");
}

TEST(MachineFile, SaveKeepsThePermissionBitsOfTheFileItReplaces)
{
    TempDir temp;
    fs::path file = temp.path / "m.pci";
    Machine m = parse(DEV + ROW0);
    auto mode = [&] {
        struct stat st;
        return stat(file.c_str(), &st) == 0 ? st.st_mode & 07777 : 01000000;
    };
    // Set-user-ID and the like are not passed on to a file of another owner.
    struct {
        mode_t before, after;
    } cases[] = {{0600, 0600}, {0640, 0640}, {0444, 0444}, {04755, 0755}};
    for (auto c : cases) {
        fs::remove(file);
        std::ofstream(file) << "old\n";
        ASSERT_EQ(chmod(file.c_str(), c.before), 0);
        save_machine_file(file.string(), m);
        EXPECT_EQ(mode(), c.after) << std::oct << c.before;
        EXPECT_NE(file_text(file), "old\n");
    }
    // A new file gets what the umask leaves of 0666, as any other.
    fs::remove(file);
    mode_t umask_before = umask(027);
    save_machine_file(file.string(), m);
    umask(umask_before);
    EXPECT_EQ(mode(), 0640u);
}

}  // namespace
