// The boot image's session (platform/boot/session.cpp) on the host, with
// the firmware side faked: keys from a script, each marked as typed on
// COM1 or on the keyboard; the screen and COM1 one transcript, in which
// what the screen alone shows is marked; ZOBRIX.TXT a string that a
// medium of a given room fills.  The tool under the session is the
// freestanding one on the simulated default machine, whose output the
// golden files hold.  Each session runs in a child process of its own,
// as the session keeps its state for the boot and never returns.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "default_machine.h"
#include "session.h"
#include "sim_fixture.h"

namespace {

struct Key {
    char c;
    bool com1;
};

// The fake firmware's state in the child.
std::vector<Key> script;
size_t next_key;
std::string transcript, report;
size_t room = std::string::npos;  // what the medium takes before it is full
unsigned rows = 25;
int result_fd = -1;

const char SCREEN_OPEN[] = "{screen:", SCREEN_CLOSE[] = "}";
const char RESTARTED[] = "{restarted}";

// The script's end ends the child, with transcript and report for the parent.
[[noreturn]] void Finish()
{
    std::string out = transcript + '\0' + report;
    for (size_t done = 0; done < out.size();) {
        ssize_t n = write(result_fd, out.data() + done, out.size() - done);
        if (n <= 0)
            break;
        done += size_t(n);
    }
    _exit(0);
}

std::string Golden(const std::string &name)
{
    std::ifstream in(std::string(GOLDEN_DIR) + "/" + name);
    std::ostringstream text;
    text << in.rdbuf();
    std::string crlf;
    for (char c : text.str())
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return crlf;
}

std::vector<Key> Typed(const std::string &text, bool com1)
{
    std::vector<Key> keys;
    for (char c : text)
        keys.push_back({c, com1});
    return keys;
}

std::vector<Key> Com1(const std::string &text)
{
    return Typed(text, true);
}

std::vector<Key> Keyboard(const std::string &text)
{
    return Typed(text, false);
}

std::vector<Key> operator+(std::vector<Key> a, const std::vector<Key> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Session {
    std::string transcript, report;
};

// The session run with KEYS, on a screen of SCREEN_ROWS rows, on a medium
// that takes MEDIUM_ROOM bytes of ZOBRIX.TXT.
Session Boot(std::vector<Key> keys, unsigned screen_rows = 25,
            size_t medium_room = std::string::npos)
{
    int fds[2];
    if (pipe(fds) != 0)
        throw std::runtime_error("pipe");
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        result_fd = fds[1];
        script = std::move(keys);
        rows = screen_rows;
        room = medium_room;
        SimPc pc(default_machine_text);
        boot_session();
    }
    close(fds[1]);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
        out.append(buf, size_t(n));
    close(fds[0]);
    int status;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the session's process failed";
    size_t nul = out.find('\0');
    if (nul == std::string::npos)
        return {out, ""};
    return {out.substr(0, nul), out.substr(nul + 1)};
}

const std::string PROMPT = "zobrix> ";

// The transcript's text after the greeting and its first prompt.
std::string AfterGreeting(const std::string &t)
{
    size_t at = t.find(PROMPT);
    return at == std::string::npos ? t : t.substr(at + PROMPT.size());
}

size_t Count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

}  // namespace

// The fake firmware side.
char boot_read_char(bool *from_com1)
{
    if (next_key == script.size())
        Finish();
    *from_com1 = script[next_key].com1;
    return script[next_key++].c;
}

void boot_write(const char *text, unsigned len)
{
    transcript.append(text, len);
}

void boot_write_screen(const char *text, unsigned len)
{
    transcript += SCREEN_OPEN + std::string(text, len) + SCREEN_CLOSE;
}

unsigned boot_screen_rows()
{
    return rows;
}

// A medium of no room at all is read-only: it cannot even take the file.
const char *boot_append_report(const char *bytes, unsigned len)
{
    size_t fits = std::min<size_t>(len, room - std::min(room, report.size()));
    report.append(bytes, fits);
    return room != 0 && fits == len ? nullptr : MEDIUM_REFUSED;
}

void boot_restart()
{
    transcript += RESTARTED;
    Finish();
}

TEST(BootSession, GreetingThenEachLineRunsOnceShownAndKept)
{
    Session s = Boot(Com1("\r") + Com1("FFFE\r"));
    std::string greeting = s.transcript.substr(0, s.transcript.find(PROMPT));
    EXPECT_TRUE(greeting.size() > 2 && greeting.substr(greeting.size() - 2) == "\r\n");
    EXPECT_EQ(Count(greeting, PROMPT), 0u);
    EXPECT_NE(greeting.find("ZOBRIX.TXT"), std::string::npos);
    std::string noargs = Golden("noargs.out"), fffe = Golden("fffe.out");
    EXPECT_EQ(AfterGreeting(s.transcript), "\r\n" + noargs + PROMPT + "FFFE\r\n" + fffe + PROMPT);
    EXPECT_EQ(s.report, noargs + fffe);
}

TEST(BootSession, LineEditing)
{
    // Backspace and DEL take back a character, none before the first; a
    // terminal's CR LF ends one line, not two; a line keeps 126 characters.
    std::string long_line(130, '1');
    Session s = Boot(Com1("\b12\b\x7f" "5 3c 1234560a\r\n") + Keyboard(long_line + "\r"));
    std::string write_irq = Golden("write_irq.out");
    std::string after = AfterGreeting(s.transcript);
    EXPECT_EQ(after.substr(0, after.find(PROMPT)),
              "12\b \b\b \b5 3c 1234560a\r\n" + write_irq);
    std::string second = after.substr(after.find(PROMPT) + PROMPT.size());
    EXPECT_EQ(second.substr(0, second.find("\r\n")), std::string(126, '1'));
    EXPECT_EQ(Count(s.report, "ZOBRIX (V"), 2u);
    EXPECT_EQ(s.report.substr(0, write_irq.size()), write_irq);
}

TEST(BootSession, StandardErrorShownNotKept)
{
    Session s = Boot(Com1("xyz\r"));
    std::string banner = Golden("empty.out");
    std::string shown = AfterGreeting(s.transcript);
    EXPECT_EQ(s.report, banner);
    ASSERT_EQ(shown.substr(0, 5 + banner.size()), "xyz\r\n" + banner);
    std::string message = shown.substr(5 + banner.size());
    EXPECT_EQ(message.substr(0, 8), "ZOBRIX: ");
    EXPECT_NE(message.find("\"xyz\""), std::string::npos);
    EXPECT_EQ(Count(message, "\r\n"), 1u);
    EXPECT_EQ(message.substr(message.size() - 2 - PROMPT.size()), "\r\n" + PROMPT);
}

TEST(BootSession, KeyboardLinesPauseEachScreenfulOnTheScreenOnly)
{
    const unsigned screen_rows = 10;
    std::string fffe = Golden("fffe.out");
    size_t lines = Count(fffe, "\n"), pauses = (lines - 1) / (screen_rows - 1);
    Session s = Boot(Keyboard("FFFE\r" + std::string(pauses, ' ')) + Com1("FFFE\r"), screen_rows);
    std::string after = AfterGreeting(s.transcript);
    std::string keyboard = after.substr(0, after.find(PROMPT));
    std::string com1 = after.substr(after.find(PROMPT) + PROMPT.size());
    EXPECT_EQ(com1, "FFFE\r\n" + fffe + PROMPT);
    // Each pause follows a screenful of lines and is gone before the next.
    std::string shown = "FFFE\r\n", pause = std::string(SCREEN_OPEN) + "-- more --" + SCREEN_CLOSE;
    size_t at = 0;
    for (size_t k = 0; k < lines; k++) {
        size_t end = fffe.find('\n', at) + 1;
        if (k && k % (screen_rows - 1) == 0)
            shown += pause + SCREEN_OPEN + "\r          \r" + SCREEN_CLOSE;
        shown += fffe.substr(at, end - at);
        at = end;
    }
    EXPECT_EQ(keyboard, shown);
    EXPECT_EQ(Count(keyboard, "-- more --"), pauses);
    EXPECT_EQ(s.report, fffe + fffe);
}

TEST(BootSession, MediumThatTakesNothingIsSaidOnceBeforeTheFirstRun)
{
    Session s = Boot(Com1("FFFE\rFFFE\r"), 25, 0);
    std::string fffe = Golden("fffe.out");
    std::string after = AfterGreeting(s.transcript);
    size_t out = after.find(fffe);
    ASSERT_NE(out, std::string::npos) << after;
    std::string said = after.substr(6, out - 6);
    EXPECT_NE(said.find("ZOBRIX.TXT"), std::string::npos) << said;
    EXPECT_EQ(after, "FFFE\r\n" + said + fffe + PROMPT + "FFFE\r\n" + fffe + PROMPT);
    EXPECT_EQ(s.report, "");
}

TEST(BootSession, MediumThatFillsIsSaidOnceAfterTheRunItCut)
{
    std::string fffe = Golden("fffe.out");
    size_t room = fffe.size() + 100;
    Session s = Boot(Com1("FFFE\rFFFE\rFFFE\r"), 25, room);
    std::vector<std::string> runs;
    std::string after = AfterGreeting(s.transcript);
    for (size_t at = 0, end; (end = after.find(PROMPT, at)) != std::string::npos;
         at = end + PROMPT.size())
        runs.push_back(after.substr(at, end - at));
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0], "FFFE\r\n" + fffe);
    std::string said = runs[1].substr(runs[0].size());
    EXPECT_NE(said.find("ZOBRIX.TXT"), std::string::npos) << runs[1];
    EXPECT_EQ(runs[1], runs[0] + said);
    EXPECT_EQ(runs[2], runs[0]);
    EXPECT_EQ(s.report, (fffe + fffe).substr(0, room));
}

TEST(BootSession, RestartWordInAnyCase)
{
    Session s = Boot(Com1(" reSTART \r"));
    EXPECT_EQ(AfterGreeting(s.transcript), " reSTART \r\n" + std::string(RESTARTED));
    EXPECT_EQ(s.report, "");
}
