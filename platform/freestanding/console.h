// What each freestanding platform provides to the runtime: the console
// itself.  handle 1 is standard output, 2 standard error; the text is
// ready to show, line ends already CR LF.  False when the text did not all
// reach its file or device (a full disk, a failed redirection).
#pragma once

bool console_write(int handle, const char *text, unsigned len);
