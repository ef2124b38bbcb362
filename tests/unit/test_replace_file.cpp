// A saved machine replaces its file whole or not at all, keeps the file's
// permission bits, and names what stops it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "machine_file.h"
#include "machine_save.h"
#include "sim_fixture.h"

namespace {

namespace fs = std::filesystem;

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

TEST(ReplaceFile, SaveReplacesTheFileAndReportsTheSystemsError)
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

TEST(ReplaceFile, SaveRefusesWhatItCannotReplaceAndSaysWhy)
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

TEST(ReplaceFile, SaveKeepsThePermissionBitsOfTheFileItReplaces)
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
