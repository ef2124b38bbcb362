/*
 * Expands a printf-style format into a caller's sink, one character at a time, with no buffer for
 * the whole text. At each %, format has parse_conversion fill a fresh Conversion, then put_number
 * or put_string sends the argument through Out, padded on the left to the width. Arguments leave
 * ap in order, so each conversion must match the type passed.
 */
#include "format.h"

namespace {

struct Out {
    void (*put)(char c, void *ctx);
    void *ctx;
    void operator()(char c) const { put(c, ctx); }
};

struct Conversion {
    bool zero = false;
    unsigned width = 0;
    bool is_long = false;
};

void pad(const Out &out, unsigned len, const Conversion &conv, char fill)
{
    for (; len < conv.width; len++)
        out(fill);
}

void put_string(const Out &out, const char *s, const Conversion &conv)
{
    unsigned len = 0;
    while (s[len])
        len++;
    pad(out, len, conv, ' ');
    while (*s)
        out(*s++);
}

// An unsigned 32-bit value in base 10 or 16, upper-case digits.
void put_number(const Out &out, unsigned long val, unsigned base, bool minus, const Conversion &conv)
{
    char digits[12];
    unsigned len = 0;
    do {
        digits[len++] = "0123456789ABCDEF"[val % base];
        val /= base;
    } while (val);
    // Zeros go after the sign but spaces before it: -42 gives -0042 under %05d, and two spaces
    // then -42 under %5d.
    if (minus && conv.zero)
        out('-');
    pad(out, len + minus, conv, conv.zero ? '0' : ' ');
    if (minus && !conv.zero)
        out('-');
    while (len)
        out(digits[--len]);
}

const char *parse_conversion(const char *fmt, Conversion *conv)
{
    // Only the first 0 is the flag; in %010d the digits after it give width 10.
    if (*fmt == '0') {
        conv->zero = true;
        fmt++;
    }
    for (; *fmt >= '0' && *fmt <= '9'; fmt++)
        conv->width = conv->width * 10 + unsigned(*fmt - '0');
    if (*fmt == 'l') {
        conv->is_long = true;
        fmt++;
    }
    return fmt;
}

}  // namespace

void format(void (*put)(char c, void *ctx), void *ctx, const char *fmt, va_list ap)
{
    Out out{put, ctx};
    for (; *fmt; fmt++) {
        if (*fmt != '%') {
            out(*fmt);
            continue;
        }
        const char *start = fmt;
        Conversion conv;
        fmt = parse_conversion(fmt + 1, &conv);
        if (*fmt == 'd') {
            long val = conv.is_long ? va_arg(ap, long) : va_arg(ap, int);
            // Negating in unsigned arithmetic avoids signed overflow on the most negative value.
            put_number(out, val < 0 ? 0ul - (unsigned long)val : (unsigned long)val, 10, val < 0,
                       conv);
        } else if (*fmt == 'X') {
            unsigned long val = conv.is_long ? va_arg(ap, unsigned long) : va_arg(ap, unsigned);
            put_number(out, val, 16, false, conv);
        } else if (*fmt == 's') {
            put_string(out, va_arg(ap, const char *), conv);
        } else {
            // A conversion this printf does not know (%u, %x, %%, %-5d, ...)
            // appears as written, so that a message that uses one shows it
            // instead of ending there; its argument is left for the next.
            for (; start < fmt; start++)
                out(*start);
            // When fmt ends inside a conversion, the loop's fmt++ would step past the terminator.
            if (!*fmt)
                return;
            out(*fmt);
        }
    }
}
