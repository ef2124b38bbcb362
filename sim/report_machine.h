// The tool's own report as a machine: the runs a file holds, one after the
// other, each with or without the banner and usage lines and of any form
// (window listing, dumps, register reads and writes, card lines alone).
// The machine is the PC as the first run found it: every line gives bytes
// of its card at that point and is checked against the lines before it;
// the first window listing gives the writable bits of the registers it
// sized.
#pragma once
#include <string>

#include "host_bridge.h"
#include "line_source.h"

// The report whose first line, first, lines gave last, and its other
// lines.  What the simulated PC cannot be is left out and named in
// warnings; a line that is no report line is a MachineFileError.
Machine read_report(LineSource &lines, const std::string &first);
