// Inside a QEMU guest: runs zobrix's window listing again and again, ends
// each run with SIGINT or SIGTERM (in turn) at a different moment, and
// after each run compares every function's configuration space, as the
// kernel reads it from sysfs, with the copy saved at the start.
//
//   zobrix-interrupt ZOBRIX RUNS
//
// A few uninterrupted runs come first, fork to exit: refused ones
// (`zobrix xyz`, which stops before any port) time what precedes the
// listing, whole listings the listing itself. The moments then climb
// evenly from the shortest refused run to the median listing, so that
// nearly all of them land inside the listing's port operations; the runs
// vary so much in length that together they reach every part of it.
//
// Every register found changed is printed and put back through sysfs, so
// that each run starts from the saved state. Exit status 0 when no
// register changed, every run ended by its signal or completed before it
// came, and at least a quarter of the runs were interrupted; 1 otherwise.
#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

const char SYSFS[] = "/sys/bus/pci/devices";
// The status register is not compared: the device itself sets its
// interrupt and error bits (software clears them by writing ones), and
// zobrix never writes the dword that holds it. Its changes are counted.
const size_t STATUS = 0x06;

using Clock = std::chrono::steady_clock;
using Space = std::vector<unsigned char>;
using Spaces = std::map<std::string, Space>;

std::string ConfigPath(const std::string &bdf)
{
    return std::string(SYSFS) + "/" + bdf + "/config";
}

Spaces ReadAll()
{
    Spaces spaces;
    DIR *dir = opendir(SYSFS);
    if (!dir) {
        perror(SYSFS);
        exit(1);
    }
    while (dirent *e = readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        unsigned char buf[4096];
        int fd = open(ConfigPath(e->d_name).c_str(), O_RDONLY);
        ssize_t n = fd < 0 ? -1 : read(fd, buf, sizeof buf);
        if (n <= 0) {
            perror(ConfigPath(e->d_name).c_str());
            exit(1);
        }
        spaces[e->d_name].assign(buf, buf + n);
        close(fd);
    }
    closedir(dir);
    return spaces;
}

uint32_t Dword(const Space &space, size_t off)
{
    uint32_t v = 0;
    for (size_t k = 4; k-- > 0;)
        v = v << 8 | space[off + k];
    return v;
}

int status_changes;

// The registers that differ from the saved copy, each printed, written
// back and counted; the status register only counted apart.
int Compare(const Spaces &saved, const std::string &what)
{
    int changed = 0;
    Spaces now = ReadAll();
    for (const auto &[bdf, before] : saved) {
        Space after = now[bdf];
        after.resize(before.size());
        status_changes += !std::equal(&before[STATUS], &before[STATUS + 2], &after[STATUS]);
        std::copy_n(&before[STATUS], 2, &after[STATUS]);
        for (size_t off = 0; off < before.size(); off += 4) {
            if (Dword(before, off) == Dword(after, off))
                continue;
            changed++;
            printf("%s: %s [%02zX] %08X -> %08X\n", what.c_str(), bdf.c_str(), off,
                   Dword(before, off), Dword(after, off));
            int fd = open(ConfigPath(bdf).c_str(), O_WRONLY);
            if (fd < 0 || pwrite(fd, &before[off], 4, off_t(off)) != 4)
                perror(ConfigPath(bdf).c_str());
            close(fd);
        }
    }
    return changed;
}

// Starts zobrix with ARG (none: the window listing), its output
// discarded, with default signal handling whatever this process had.
pid_t Start(const char *zobrix, const char *arg = nullptr)
{
    pid_t pid = fork();
    if (pid == 0) {
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execl(zobrix, zobrix, arg, (char *)nullptr);
        _exit(127);
    }
    if (pid < 0) {
        perror("fork");
        exit(1);
    }
    return pid;
}

int Wait(pid_t pid)
{
    int status;
    while (waitpid(pid, &status, 0) < 0)
        ;
    return status;
}

std::string Describe(int status)
{
    if (WIFSIGNALED(status))
        return std::string("killed by ") + strsignal(WTERMSIG(status));
    return "exit status " + std::to_string(WEXITSTATUS(status));
}

long Micros(Clock::duration d)
{
    return long(std::chrono::duration_cast<std::chrono::microseconds>(d).count());
}

// Uninterrupted runs with ARG, sorted by how long they took; any that does
// not exit with WANT is a problem.
std::vector<Clock::duration> Time(const char *zobrix, const char *arg, int want, int *problems)
{
    std::vector<Clock::duration> times;
    for (int i = 0; i < 7; i++) {
        auto start = Clock::now();
        int status = Wait(Start(zobrix, arg));
        times.push_back(Clock::now() - start);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != want) {
            printf("uninterrupted run %s: %s\n", arg ? arg : "", Describe(status).c_str());
            ++*problems;
        }
    }
    std::sort(times.begin(), times.end());
    return times;
}

}  // namespace

int main(int ac, char *av[])
{
    if (ac != 3 || atoi(av[2]) <= 0) {
        fprintf(stderr, "usage: zobrix-interrupt ZOBRIX RUNS\n");
        return 2;
    }
    const char *zobrix = av[1];
    const int runs = atoi(av[2]);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    auto t0 = Clock::now();
    Spaces saved = ReadAll();

    int problems = 0;
    auto refused = Time(zobrix, "xyz", 2, &problems);
    auto listing = Time(zobrix, nullptr, 0, &problems);
    int changed = Compare(saved, "after the uninterrupted runs");
    auto first = refused.front();
    auto last = std::max(first, listing[listing.size() / 2]);

    std::map<int, int> interrupted;
    int completed = 0, spoiled = 0;
    for (int i = 0; i < runs; i++) {
        int sig = i % 2 ? SIGTERM : SIGINT;
        auto delay = first + (last - first) * i / runs;
        std::string what = "run " + std::to_string(i) + ", " + strsignal(sig) + " after " +
                           std::to_string(Micros(delay)) + " us";
        auto start = Clock::now();
        pid_t pid = Start(zobrix);
        std::this_thread::sleep_until(start + delay);
        kill(pid, sig);
        int status = Wait(pid);
        if (WIFSIGNALED(status) && WTERMSIG(status) == sig) {
            interrupted[sig]++;
        } else if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            completed++;
        } else {
            printf("%s: %s\n", what.c_str(), Describe(status).c_str());
            problems++;
        }
        int left = Compare(saved, what);
        changed += left;
        spoiled += left > 0;
    }

    int total = interrupted[SIGINT] + interrupted[SIGTERM];
    printf("uninterrupted runs: refused %ld-%ld us, listing %ld-%ld us\n", Micros(first),
           Micros(refused.back()), Micros(listing.front()), Micros(listing.back()));
    printf("%d runs of %s, signals sent %ld-%ld us after the start\n", runs, zobrix,
           Micros(first), Micros(first + (last - first) * (runs - 1) / runs));
    printf("interrupted: %d (SIGINT %d, SIGTERM %d); completed before the signal: %d; "
           "other endings: %d\n", total, interrupted[SIGINT], interrupted[SIGTERM], completed,
           problems);
    printf("registers left changed: %d, by %d runs, in %zu functions; status registers "
           "changed: %d\n", changed, spoiled, saved.size(), status_changes);
    printf("took %ld ms\n", Micros(Clock::now() - t0) / 1000);
    if (total < runs / 4)
        printf("fewer than a quarter of the runs were interrupted: the moments miss the listing\n");
    return changed || problems || total < runs / 4 ? 1 : 0;
}
