// A machine saved as a machine file (machine_file.h): lspci's text, which
// lspci -F reads back, with our own lines where lspci's cannot say it.
#pragma once
#include <ostream>
#include <string>

#include "host_bridge.h"

void save_machine(std::ostream &out, const Machine &machine);
// save_machine's text in place of path, by replace_file.
void save_machine_file(const std::string &path, const Machine &machine);
