// The boot image's session: what a PC shows once its firmware has started
// the image, with no DOS and no shell.  A greeting, then the prompt
// "zobrix> "; each line typed runs the tool once with that line as its
// command line, its standard output shown and appended to ZOBRIX.TXT.
//
// The session is the same for every firmware.  What it needs of the
// firmware is the handful of plain functions below; the BIOS side (bios/)
// and the UEFI side (efi/) each implement all of them, and each program
// links exactly one side, chosen when linking.
#pragma once

// The report file in the root folder of the boot medium, as FAT keeps a
// short name: upper case, eight characters, a dot, three.
#define REPORT_FILE "ZOBRIX.TXT"

// What the firmware side provides.

// The next character typed, waiting for one; *from_com1 tells whether it
// came in on COM1 (true) or from the keyboard (false).  Enter is '\r';
// Backspace '\b' or 0x7F, as the terminal sends it.
char boot_read_char(bool *from_com1);
// Shows len characters on the screen and sends them to COM1.  The text is
// ready to show: line ends are CR LF.
void boot_write(const char *text, unsigned len);
// Shows len characters on the screen only (the pager's pause).
void boot_write_screen(const char *text, unsigned len);
// The rows of text the screen shows at once.
unsigned boot_screen_rows();
// Appends len bytes (len may be 0) to ZOBRIX.TXT in the root folder of the
// medium the image was started from, making the file if it is missing.
// nullptr once the bytes, the file's size and its clusters have reached
// the medium; else why the medium did not take them all, in a few words
// the session shows: MEDIUM_REFUSED where it refused a write or had no
// room.
const char *boot_append_report(const char *bytes, unsigned len);
#define MEDIUM_REFUSED "read-only or full"
// Restarts the PC.
[[noreturn]] void boot_restart();

// What the session provides: the greeting, then prompt and runs for ever.
// The firmware side calls it once its console is ready.
[[noreturn]] void boot_session();
