// The tool's own report as a machine: what it printed on a PC with FFFE
// (the full dump, or with FFFF the header alone) and, before or after it,
// with no arguments (the window listing), with or without the banner and
// usage lines.  Each card's dump rows give its configuration bytes, its
// window lines the writable bits of the registers the listing sized.
#pragma once
#include <string>
#include <string_view>

#include "host_bridge.h"
#include "line_source.h"

// A line that only a report starts with: the banner, a usage line or a
// card line; or DOS's end-of-file mark.  No line of a machine file looks
// like one.
bool is_report_line(std::string_view text);

// The report whose first line, first, lines gave last, and its other
// lines.  What the simulated PC cannot be is left out and named in
// warnings; a line that is no report line is a MachineFileError.
Machine read_report(LineSource &lines, const std::string &first);
