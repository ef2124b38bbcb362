// The printf engine of the freestanding runtime, apart from any stream so
// that it can be checked against the host's own printf.
#pragma once
#include <stdarg.h>

// Hands every character that fmt and its arguments make to put, with ctx.
void format(void (*put)(char c, void *ctx), void *ctx, const char *fmt, va_list ap);
