// The command front end: converts the arguments, prints banner and usage,
// scans bus 0 under mechanisms #1 and #2 and runs each card's action.
#pragma once
#include <cstdint>

// The whole run.  ac and av as the process received them, the program's
// name first.  Returns the exit status: 0 for a run that completed, 2 for
// arguments refused before any port is touched.
int ZobrixMain(int ac, char *av[]);

// The hexadecimal conversion of one argument: leading white space, an
// optional sign, an optional 0x prefix, hex digits up to the first other
// character, accumulated modulo 2^32 and negated for a minus sign.
// False, with val untouched, when no hex digit follows sign and prefix.
bool scan_hex(const char *s, uint32_t *val);

// The program's name as its messages give it: path minus its folders.
const char *BaseName(const char *path);
