// Machine files: the text that lspci prints with -x, -xxx or -vvv -xxx,
// which lspci -F reads back, plus four kinds of line of our own:
//   mechanisms 1 2            the configuration mechanisms the bridge speaks
//   wmask 10: ff ff ff ...    the write mask of 16 configuration bytes
//   w1c 10: 00 00 00 f9 ...   the bits of 16 bytes that a written 1 clears
//   only-mechanism 2          the device answers under that mechanism alone
// A device starts with "[DOMAIN:]BB:DD.F text" and ends at a blank line;
// its hex rows give the configuration bytes, and the "Region N: ...
// [size=S]" and "Expansion ROM at ... [size=S]" lines of lspci -vv (or the
// "Memory at ..." and "I/O ports at ..." lines of lspci -v) the window
// sizes.
#pragma once
#include <istream>
#include <ostream>
#include <string>

#include "file_error.h"
#include "host_bridge.h"

// The tool's own report loads too (report_machine.h), recognised by its lines.

// Warnings (a window whose size the file does not give or its register
// cannot have, a line or device skipped, a device the ports cannot reach,
// bytes a capture lacks, a device in mechanism #2's ports on a PC without
// it) go to warnings, a line each, a few of each kind and then a count.  A
// text with no device line and no mechanisms line is refused.
Machine load_machine(std::istream &in, const std::string &name, std::ostream &warnings);
Machine load_machine_file(const std::string &path, std::ostream &warnings);
// The same, with name for path in every message.
Machine load_machine_file(const std::string &path, const std::string &name,
                          std::ostream &warnings);
