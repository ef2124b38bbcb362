// Machine files: the text that lspci prints with -x, -xxx or -vvv -xxx,
// which lspci -F reads back, plus two lines of our own:
//   mechanisms 1 2            the configuration mechanisms the bridge speaks
//   wmask 10: ff ff ff ...    the write mask of 16 configuration bytes
// A device starts with "BB:DD.F text" and ends at a blank line; its hex
// rows give the configuration bytes, and the "Region N: ... [size=S]" and
// "Expansion ROM at ... [size=S]" lines of lspci -vv the window sizes.
#pragma once
#include <istream>
#include <ostream>
#include <stdexcept>
#include <string>

#include "host_bridge.h"

// "FILE:LINE: what is wrong", or "FILE: the system's error".
class MachineFileError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Warnings (a window whose size the file does not give) go to warnings.
Machine load_machine(std::istream &in, const std::string &name, std::ostream &warnings);
Machine load_machine_file(const std::string &path, std::ostream &warnings);

void save_machine(std::ostream &out, const Machine &machine);
// Replaces path at once, keeping its permission bits: a reader, or the
// disk after a crash, has the old file or the whole new one. Refuses
// anything but a regular file. On failure path is as it was and no other
// file is left, and the error names the real cause.
void save_machine_file(const std::string &path, const Machine &machine);
