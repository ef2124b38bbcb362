// The machines that come with zobrix-sim: the .pci files installed under
// PREFIX/share/zobrix/machines, found from where the program itself lies,
// so that an installed tree works wherever it is unpacked.
#pragma once
#include <cstdio>
#include <string>

// Why there is no bundled machine to be found, naming where zobrix-sim
// looked: "no folder of bundled machines at DIR".
std::string no_bundled_folder();

// What --machine NAME opens: NAME itself when a file of that name exists
// or NAME holds a slash, else the bundled machine NAME or NAME.pci.
// Throws MachineFileError, naming the folder it looked in, when there is
// none.
std::string resolve_machine(const std::string &name);

// One line per bundled machine, sorted by name: the name and the first
// line of its opening comment.  False when there is no bundled folder.
bool list_machines(FILE *out);
