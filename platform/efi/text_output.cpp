/*
 * Widens bytes to UCS-2 through a small stack buffer, piece by piece.
 */
#include "text_output.h"

EFI_STATUS ShowText(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *con, const char *chars, unsigned len)
{
    CHAR16 buf[64];
    while (len) {
        unsigned n = len < 63 ? len : 63;
        for (unsigned i = 0; i < n; i++)
            buf[i] = static_cast<unsigned char>(chars[i]);
        buf[n] = 0;
        EFI_STATUS status = con->OutputString(con, buf);
        // A warning status leaves the top bit clear and stops nothing.
        if (status & EFI_ERROR_BIT)
            return status;
        chars += n;
        len -= n;
    }
    return EFI_SUCCESS;
}
