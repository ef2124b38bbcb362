// ZOBRIX.COM's split of the DOS command tail into words.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_tail.h"

namespace {

// The words of tail, av[0] left out; checks the count and the ending null.
std::vector<std::string> Split(const std::string &tail)
{
    char words[TAIL_MAX + 1];
    char *av[ARGV_MAX];
    int ac = SplitTail(tail.data(), unsigned(tail.size()), words, av);
    EXPECT_EQ(av[ac], nullptr) << tail;
    return std::vector<std::string>(av + 1, av + ac);
}

using Words = std::vector<std::string>;

}  // namespace

TEST(CommandTail, WordsAtBlanksAndTabs)
{
    const struct {
        const char *tail;
        Words words;
    } cases[] = {
        {"", {}},
        {"   \t ", {}},
        {" FFFE", {"FFFE"}},
        {" 3 3C 0B", {"3", "3C", "0B"}},
        {"\t3\t\t3C  ", {"3", "3C"}},
        {" 3 \"1 00\"", {"3", "1 00"}},
        {" \"\" 5", {"", "5"}},
        {" a\"b c\"d e", {"ab cd", "e"}},
        {" \"open to the end", {"open to the end"}},
        {" 1,2;3", {"1,2;3"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Split(c.tail), c.words) << '"' << c.tail << '"';
}

// The tail that makes the most words, 64 of one letter each, fills the
// word buffer and the argument vector exactly (the sanitizer build would
// catch a byte more).
TEST(CommandTail, MostWords)
{
    std::string tail;
    for (unsigned i = 0; i < TAIL_MAX; i++)
        tail += i % 2 ? ' ' : 'x';
    EXPECT_EQ(Split(tail), Words((TAIL_MAX + 1) / 2, "x"));
}
