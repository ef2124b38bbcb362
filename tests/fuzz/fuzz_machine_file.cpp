// The machine-file loader on any bytes: it keeps what machine_file_check.h
// says it owes them, or the input is a finding.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "machine_file_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    std::string fault = machine_file_check::check(text).fault;
    if (!fault.empty()) {
        fprintf(stderr, "FINDING: %s\n", fault.c_str());
        abort();
    }
    return 0;
}
