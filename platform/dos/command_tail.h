// The command tail DOS hands a program, as words.
#pragma once

// The longest tail a program segment prefix holds; its words, each with
// its ending NUL, need at most one byte more than that.
const unsigned TAIL_MAX = 127;
// The most words that many characters make, the program's name and the
// ending null pointer besides.
const int ARGV_MAX = TAIL_MAX / 2 + 1 + 2;

// The name av[0] gives the program where nothing names its file: DOS
// before 3.0 or an environment without the path, and the boot image.
const char PROGRAM_NAME[] = "ZOBRIX";

// Splits the len characters of tail into words at blanks and tabs; a
// double quote opens or closes a stretch in which blanks belong to the
// word, and is itself dropped ("" is an empty word).  The words go into
// words (TAIL_MAX + 1 bytes) and from av[1] on into av (ARGV_MAX
// entries), which ends with a null pointer.  Returns the argument count,
// av[0] included, which the caller sets.
int SplitTail(const char *tail, unsigned len, char *words, char *av[]);
