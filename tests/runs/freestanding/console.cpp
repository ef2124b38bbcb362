// The freestanding runtime's console on the host: standard output and
// error as the file descriptors they are, CR LF and all.
#include <unistd.h>

#include "console.h"

bool console_write(int handle, const char *text, unsigned len)
{
    while (len) {
        ssize_t n = write(handle, text, len);
        if (n <= 0)
            return false;
        text += n;
        len -= unsigned(n);
    }
    return true;
}
