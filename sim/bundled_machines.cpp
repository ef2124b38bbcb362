#include "bundled_machines.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "machine_file.h"

namespace fs = std::filesystem;

namespace {

const char SUFFIX[] = ".pci";

bool is_dir(const fs::path &p)
{
    // With an error code, a path that is missing or cannot be examined counts as no folder instead
    // of throwing.
    std::error_code ec;
    return fs::is_directory(p, ec);
}

// The first comment line of a machine file, without its "# ".
std::string first_comment(const fs::path &file)
{
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        size_t text = line.find_first_not_of(" \t");
        if (text == std::string::npos)
            continue;
        // Blank lines are passed over, but other text ahead of the first comment means no
        // description.
        if (line[text] != '#')
            return "";
        text = line.find_first_not_of(" \t", text + 1);
        return text == std::string::npos ? "" : line.substr(text);
    }
    return "";
}

// Where the bundled machines lie, whether or not the folder exists: the
// program in its build folder reads the source tree's machines/; "" when
// /proc/self/exe does not say where the program lies.
std::string bundled_machines_dir()
{
    std::error_code ec;
    fs::path exe_dir = fs::read_symlink("/proc/self/exe", ec).parent_path();
    if (ec)
        return "";
    // Run from the folder it was built in, it reads the source tree's.
    if (fs::equivalent(exe_dir, ZOBRIX_BUILD_DIR, ec))
        return ZOBRIX_SOURCE_MACHINES;
    // A program in /opt/z/bin reads /opt/z/share/zobrix/machines. Control also gets here when the
    // build folder no longer exists, since fs::equivalent then returns false.
    return (exe_dir.parent_path() / "share" / "zobrix" / "machines").string();
}

}  // namespace

std::string no_bundled_folder()
{
    std::string dir = bundled_machines_dir();
    if (dir.empty())
        return "no folder of bundled machines: /proc/self/exe does not say where the program lies";
    return "no folder of bundled machines at " + dir;
}

std::string resolve_machine(const std::string &name)
{
    std::error_code ec;
    if (fs::exists(name, ec) || name.find('/') != std::string::npos)
        return name;
    std::string dir = bundled_machines_dir();
    // An empty dir fails this test too, which keeps the lookups below from becoming relative to
    // the current directory.
    if (!is_dir(dir))
        throw MachineFileError(name + ": " + strerror(ENOENT) + ", and " + no_bundled_folder());
    // The exact name is tried first: x.pci is found as given, x as x.pci.
    for (const fs::path &p : {fs::path(dir) / name, fs::path(dir) / (name + SUFFIX)})
        if (fs::is_regular_file(p, ec))
            return p.string();
    throw MachineFileError(name + ": " + strerror(ENOENT) + ", nor a bundled machine in " + dir +
                           " (zobrix-sim --list-machines lists them)");
}

bool list_machines(FILE *out)
{
    std::string dir = bundled_machines_dir();
    if (!is_dir(dir))
        return false;
    std::vector<fs::path> files;
    std::error_code ec;
    for (const fs::directory_entry &e : fs::directory_iterator(dir, ec))
        if (e.path().extension() == SUFFIX && e.is_regular_file(ec))
            files.push_back(e.path());
    // Directory iteration comes in no set order.
    std::sort(files.begin(), files.end());
    // The descriptions start in one column, after the longest name.
    int width = 0;
    for (const fs::path &f : files)
        width = std::max(width, int(f.stem().string().size()));
    for (const fs::path &f : files)
        fprintf(out, "%-*s  %s\n", width, f.stem().c_str(), first_comment(f).c_str());
    return true;
}
