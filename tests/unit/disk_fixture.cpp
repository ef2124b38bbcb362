/*
 * Makes FAT volumes and judges them by running mtools and fsck.fat on one scratch image file,
 * while the tests hold the volumes as bytes in memory. MakeVolume formats the file, fills it and
 * loads it; the checking calls first write their own image over it, so they don't depend on what
 * an earlier call left there. As the path is shared, these calls must not overlap within a
 * process. A failed mformat or mcopy throws with the tool's output, whereas CheckVolume and
 * ReadBack hand the failure to the test.
 */
#include "disk_fixture.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "clock.h"

namespace {

// A folder of the test's own for the image each tool is run on (and a
// file to copy in), gone when the test ends.  mtools checks no geometry
// against the image's size.
struct Scratch {
    std::string dir;
    Scratch()
    {
        // An array, not a pointer to a literal, because mkdtemp writes the name it chose over the
        // X's.
        char name[] = "/tmp/zobrix-disk-XXXXXX";
        if (!mkdtemp(name))
            throw std::runtime_error("mkdtemp");
        dir = name;
        setenv("MTOOLS_SKIP_CHECK", "1", 1);
    }
    ~Scratch()
    {
        // rmdir removes only an empty folder, so a file put there under another name needs its own
        // unlink here.
        unlink((dir + "/volume.img").c_str());
        unlink((dir + "/volume.img.file").c_str());
        rmdir(dir.c_str());
    }
};

std::string ScratchImage()
{
    // Built on the first call and kept until the process exits, which gives every call the same
    // path.
    static Scratch scratch;
    return scratch.dir + "/volume.img";
}

void Save(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    // The stream buffers, so a full disk may show only at the flush; the tools must not run on a
    // truncated image.
    if (!out.flush())
        throw std::runtime_error("cannot write " + path);
}

std::string Load(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// COMMAND's standard output (and its standard error, where it is merged);
// *status its exit status, -1 where it did not run to an end.
std::string Run(const std::string &command, int *status)
{
    FILE *p = popen(command.c_str(), "r");
    if (!p)
        throw std::runtime_error("popen " + command);
    std::string out;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
        out.append(buf, n);
    int s = pclose(p);
    *status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
    return out;
}

void Put(const Image &image)
{
    Save(ScratchImage(), std::string(image.begin(), image.end()));
}


}  // namespace

// fsck.fat lives in the system's folder, which a user's PATH may not name.
void VolumeTest::SetUp()
{
    static bool path_set;
    if (!path_set) {
        const char *path = getenv("PATH");
        setenv("PATH", (std::string(path ? path : "") + ":/usr/sbin:/sbin").c_str(), 1);
        path_set = true;
    }
    for (const char *tool : {"mformat", "mcopy", "mtype", "mdir", "fsck.fat"}) {
        // The call below needs its :: because testing::Test has a member named Run, which would
        // hide this file's function.
        int status;
        ::Run(std::string("command -v ") + tool + " >/dev/null", &status);
        if (status != 0)
            GTEST_SKIP() << tool << " is missing (Debian: mtools, dosfstools)";
    }
}

Image MakeVolume(const std::string &args, const Files &files)
{
    std::string path = ScratchImage();
    unlink(path.c_str());
    int status;
    std::string said = Run("mformat -C -i " + path + " " + args + " :: 2>&1", &status);
    if (status != 0)
        throw std::runtime_error("mformat " + args + ": " + said);
    for (const auto &[name, contents] : files) {
        std::string file = path + ".file";
        Save(file, contents);
        said = Run("mcopy -i " + path + " " + file + " ::" + name + " 2>&1", &status);
        if (status != 0)
            throw std::runtime_error("mcopy " + name + ": " + said);
    }
    std::string bytes = Load(path);
    return Image(bytes.begin(), bytes.end());
}

Fsck CheckVolume(const Image &image)
{
    Put(image);
    Fsck f;
    f.said = Run("fsck.fat -n " + ScratchImage() + " 2>&1", &f.status);
    return f;
}

std::optional<std::string> ReadBack(const Image &image, const std::string &name)
{
    Put(image);
    int status;
    // Error text is discarded, not merged as in the other commands, so the result holds the file's
    // bytes alone.
    std::string out = Run("mtype -i " + ScratchImage() + " ::" + name + " 2>/dev/null", &status);
    if (status != 0)
        return std::nullopt;
    return out;
}

std::string Listing(const Image &image)
{
    Put(image);
    int status;
    return Run("mdir -i " + ScratchImage() + " :: 2>&1", &status);
}

std::string RunText(size_t len)
{
    static unsigned serial;
    char line[64];
    std::string text;
    snprintf(line, sizeof line, "run %u\r\n", ++serial);
    // Each line names the offset it starts at, and the last is cut to fit. For length 10 and
    // serial 1, "run 1" with CR LF takes 7 bytes, then "1 a" of "1 at 7" fills the rest.
    for (text = line; text.size() < len;) {
        snprintf(line, sizeof line, "%u at %zu\r\n", serial, text.size());
        text += line;
    }
    text.resize(len);
    return text;
}

// These must match the numbers in read_clock below.
const char CLOCK_DATE[] = "2026-12-18", CLOCK_TIME[] = "14:30";

bool read_clock(ClockTime *now)
{
    *now = {2026, 12, 18, 14, 30, 22};
    return true;
}
