#include "format.h"

namespace {

struct Out {
    void (*put)(char c, void *ctx);
    void *ctx;
    void operator()(char c) const { put(c, ctx); }
};

struct Spec {
    bool zero = false;
    unsigned width = 0;
    bool is_long = false;
};

void pad(const Out &out, unsigned len, const Spec &spec, char fill)
{
    for (; len < spec.width; len++)
        out(fill);
}

void put_string(const Out &out, const char *s, const Spec &spec)
{
    unsigned len = 0;
    while (s[len])
        len++;
    pad(out, len, spec, ' ');
    while (*s)
        out(*s++);
}

// An unsigned 32-bit value in base 10 or 16, upper-case digits.
void put_number(const Out &out, unsigned long val, unsigned base, bool minus, const Spec &spec)
{
    char digits[12];
    unsigned len = 0;
    do {
        digits[len++] = "0123456789ABCDEF"[val % base];
        val /= base;
    } while (val);
    if (minus && spec.zero)
        out('-');
    pad(out, len + minus, spec, spec.zero ? '0' : ' ');
    if (minus && !spec.zero)
        out('-');
    while (len)
        out(digits[--len]);
}

const char *parse_spec(const char *fmt, Spec *spec)
{
    if (*fmt == '0') {
        spec->zero = true;
        fmt++;
    }
    for (; *fmt >= '0' && *fmt <= '9'; fmt++)
        spec->width = spec->width * 10 + unsigned(*fmt - '0');
    if (*fmt == 'l') {
        spec->is_long = true;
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
        Spec spec;
        fmt = parse_spec(fmt + 1, &spec);
        if (*fmt == 'd') {
            long val = spec.is_long ? va_arg(ap, long) : va_arg(ap, int);
            put_number(out, val < 0 ? 0ul - (unsigned long)val : (unsigned long)val, 10, val < 0,
                       spec);
        } else if (*fmt == 'X') {
            unsigned long val = spec.is_long ? va_arg(ap, unsigned long) : va_arg(ap, unsigned);
            put_number(out, val, 16, false, spec);
        } else if (*fmt == 's') {
            put_string(out, va_arg(ap, const char *), spec);
        } else {
            return;  // a conversion the tool never uses: stop rather than guess
        }
    }
}
