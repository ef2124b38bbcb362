#pragma once
// machines/default.pci, compiled in.
extern const char default_machine_text[];
