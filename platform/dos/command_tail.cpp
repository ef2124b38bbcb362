/*
 * Copies the tail's words back to back into the caller's buffer in one forward pass.
 */
#include "command_tail.h"

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

}  // namespace

int SplitTail(const char *tail, unsigned len, char *words, char *av[])
{
    int ac = 1;
    unsigned i = 0;
    for (;;) {
        while (i < len && IsBlank(tail[i]))
            i++;
        if (i == len)
            break;
        av[ac++] = words;
        bool quoted = false;
        // An unclosed quote runs to the tail's end; a"b c"d makes one word, ab cd.
        for (; i < len && (quoted || !IsBlank(tail[i])); i++) {
            if (tail[i] == '"')
                quoted = !quoted;
            else
                *words++ = tail[i];
        }
        *words++ = '\0';
    }
    av[ac] = nullptr;
    return ac;
}
