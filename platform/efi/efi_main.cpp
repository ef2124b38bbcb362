// ZOBRIX.EFI: the tool as a UEFI application, started from the UEFI shell.
// UEFI applications run in ring 0, so the port operations are the bare
// instructions of the freestanding runtime; what is UEFI's own is the
// command line, which the shell hands over already split into UCS-2 words,
// the text console, and the exit status, which the shell keeps as
// %lasterror%.
#include <cstdio>

#include "ZOBRIX.h"
#include "console.h"
#include "hold.h"
#include "text_output.h"
#include "uefi.h"

namespace {

EFI_SYSTEM_TABLE *system_table;

// Room for the words the front end reads, without a heap: the program's
// name, the switch if it stands first, and three numbers.  Every digit of
// those counts (a number counts by its last digits), so words that do not
// fit are refused rather than cut short.  Later words the front end only
// counts, and so does this: they may be as many and as long as the shell
// allows.
const unsigned STORED_WORDS = 4;  // without the switch
const unsigned MAX_TEXT = 1024;
char *words[STORED_WORDS + 2];
char text[MAX_TEXT];
// Whether the first word after the name is the switch: one word more kept.
bool whole_switch;

// The first failed write of the report, which tells the shell why it was
// lost (a full volume, a write-protected one).
EFI_STATUS report_status = EFI_SUCCESS;

// The shell's words as ASCII.  A character beyond ASCII becomes '?', which
// is no hex digit: a number ends there, as at any other letter.
bool ConvertWords(const EFI_SHELL_PARAMETERS_PROTOCOL *params)
{
    unsigned used = 0;
    for (UINTN i = 0; i < params->Argc && i < STORED_WORDS + whole_switch; i++) {
        words[i] = text + used;
        const CHAR16 *c = params->Argv[i];
        do {
            if (used == MAX_TEXT)
                return false;
            text[used++] = *c < 0x80 ? char(*c) : '?';
        } while (*c++);
        if (i == 1)
            whole_switch = IsWholeSwitch(words[1]);
    }
    return true;
}

// Messages name the program as the front end does, by the base name of the
// path it was started by (words[0], once converted: words[1] is set only
// after it is complete); with no such word, by the file's usual name.
const char *ProgramName()
{
    return words[1] ? BaseName(words[0]) : "ZOBRIX.EFI";
}

EFI_SHELL_PARAMETERS_PROTOCOL *ShellParameters(EFI_HANDLE image)
{
    void *params = nullptr;
    EFI_STATUS status = system_table->BootServices->OpenProtocol(
        image, &EFI_SHELL_PARAMETERS_PROTOCOL_GUID, &params, image, nullptr,
        EFI_OPEN_PROTOCOL_GET_PROTOCOL);
    return status == EFI_SUCCESS ? static_cast<EFI_SHELL_PARAMETERS_PROTOCOL *>(params) : nullptr;
}

}  // namespace

// The shell points ConOut and StdErr at its files while an application's
// output is redirected, so both are looked up at each write.
bool console_write(int handle, const char *chars, unsigned len)
{
    EFI_STATUS status =
        ShowText(handle == 2 ? system_table->StdErr : system_table->ConOut, chars, len);
    if (status != EFI_SUCCESS && handle == 1 && report_status == EFI_SUCCESS)
        report_status = status;
    return status == EFI_SUCCESS;
}

// Started by the firmware itself (a boot option, \EFI\BOOT\BOOTX64.EFI) it
// has no command line and no one may be watching, and a run with no
// arguments writes into every card's address registers: it refuses.
extern "C" EFI_STATUS EFIAPI efi_main(EFI_HANDLE image, EFI_SYSTEM_TABLE *table)
{
    system_table = table;
    hold_attach(table->BootServices);
    EFI_SHELL_PARAMETERS_PROTOCOL *params = ShellParameters(image);
    if (!params || params->Argc == 0) {
        fprintf(stderr, "%s: no command line; run it from the UEFI shell\n", ProgramName());
        return EFI_UNSUPPORTED;
    }
    if (!ConvertWords(params)) {
        PrintEscaped(stderr, ProgramName());
        fprintf(stderr, ": the name and the first three words%s%s are longer than %d characters\n",
                whole_switch ? " after " : "", whole_switch ? WHOLE_SWITCH : "", int(MAX_TEXT));
        return EFI_INVALID_PARAMETER;
    }
    switch (ZobrixMain(int(params->Argc), words)) {
    case 0:
        return EFI_SUCCESS;
    case 1:  // the report lost
        return report_status;
    default:  // 2, refused arguments: the shell shows INVALID_PARAMETER's code 2
        return EFI_INVALID_PARAMETER;
    }
}
