// The command front end: converts the arguments, prints banner and usage,
// scans bus 0 under mechanisms #1 and #2, or under the switch every bus the
// bridges lead to, and runs each card's action.
#pragma once
#include <cstdint>
#include <cstdio>

// The switch that asks for the whole machine, as the first word (in either
// case): every function of every bus that the bridges of bus 0 lead to.
// The words after it keep their meaning.  zobrix and zobrix-sim take
// --all for it, and hand the front end this word in its place.
const char WHOLE_SWITCH[] = "/A";

// The whole run.  ac and av as the process received them, the program's
// name first; no word after av[3] is read (av[4] when av[1] is the
// switch), so a platform may count words it does not store.  Returns the exit status: 0 for a run that completed,
// 1 for a run whose report could not be written in full (the scan still
// ran to its end), 2 for arguments refused before any port is touched.
int ZobrixMain(int ac, char *av[]);

// Whether word is the switch, /A or /a.
bool IsWholeSwitch(const char *word);

// Whether ZobrixMain refuses these arguments (status 2, before any port is
// touched).  Prints nothing: a platform that must ask for the ports first
// asks only for a command line that will use them.
bool ArgumentsRefused(int ac, char *av[]);

// Whether standard output took all that was printed to it.  If not, one
// line on stderr, prog's name first, says that the report is incomplete.
bool ReportWritten(const char *prog);

// The hexadecimal conversion of one argument: leading white space, an
// optional sign, an optional 0x prefix, hex digits up to the first other
// character, accumulated modulo 2^32 and negated for a minus sign.
// False, with val untouched, when no hex digit follows sign and prefix.
bool scan_hex(const char *s, uint32_t *val);

// s as one line of a message: tab, line feed and carriage return as \t,
// \n and \r, the other control characters (below 0x20, and 0x7F) as \xNN,
// every other byte as it is, so that UTF-8 names and DOS paths stay
// readable.
void PrintEscaped(FILE *f, const char *s);

// The program's name as its messages give it: path minus its folders.
const char *BaseName(const char *path);
