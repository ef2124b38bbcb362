// Text for a UEFI text console: the firmware takes UCS-2 strings.
#pragma once
#include "uefi.h"

// Shows len characters (bytes taken as Latin-1, line ends already CR LF)
// on con; the first error status stops it and is returned.
EFI_STATUS ShowText(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *con, const char *chars, unsigned len);
