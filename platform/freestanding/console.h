// What each freestanding platform provides to the runtime: the console
// itself.  handle 1 is standard output, 2 standard error; the text is
// ready to show, line ends already CR LF.
#pragma once

void console_write(int handle, const char *text, unsigned len);
