// stdout and stderr on a console that wants CR LF line ends.  No heap and
// no constructors: both streams are constant-initialised.
#include <cstdio>

#include "console.h"
#include "format.h"

struct FILE {
    int handle;
    bool buffered;
    bool error;  // some text never reached the console
    unsigned len;
    char buf[128];
};

namespace {

FILE out_stream = {1, true, false, 0, {}};
FILE err_stream = {2, false, false, 0, {}};

// Line ends become CR LF on their way into the buffer.
void put(char c, void *ctx)
{
    FILE *f = static_cast<FILE *>(ctx);
    if (f->len + 2 > sizeof f->buf)
        fflush(f);
    if (c == '\n')
        f->buf[f->len++] = '\r';
    f->buf[f->len++] = c;
}

void vprint(FILE *f, const char *fmt, va_list ap)
{
    format(put, f, fmt, ap);
    if (!f->buffered)
        fflush(f);
}

}  // namespace

FILE *const stdout = &out_stream;
FILE *const stderr = &err_stream;

int fflush(FILE *f)
{
    bool ok = f->len == 0 || console_write(f->handle, f->buf, f->len);
    f->error = f->error || !ok;
    f->len = 0;
    return ok ? 0 : -1;
}

int ferror(FILE *f)
{
    return f->error;
}

int printf(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vprint(stdout, fmt, ap);
    va_end(ap);
    return 0;
}

int fprintf(FILE *f, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vprint(f, fmt, ap);
    va_end(ap);
    return 0;
}
