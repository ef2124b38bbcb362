// The machines that come with zobrix-sim: the .pci files installed under
// PREFIX/share/zobrix/machines, found from where the program itself lies,
// so that an installed tree works wherever it is unpacked.
#pragma once
#include <cstdio>
#include <string>

// The folder of the bundled machines, or "" when there is none.  The
// program in its build folder reads the source tree's machines/ instead.
std::string bundled_machines_dir();

// What --machine NAME opens: NAME itself when a file of that name exists,
// else the bundled machine NAME or NAME.pci, else NAME (whose opening then
// fails with the system's error).
std::string resolve_machine(const std::string &name);

// One line per bundled machine, sorted by name: the name and the first
// line of its opening comment.  False when there is no bundled folder.
bool list_machines(FILE *out);
