// BOOTX64.EFI: the boot image's session on x86-64 UEFI firmware, the file
// the firmware starts from a removable medium that has no boot option of
// its own.  The firmware's consoles carry the session: ConIn and ConOut
// gather the keyboard, the screen and, where the firmware drives one, the
// serial port (OVMF's do).  The report goes to the FAT volume the image
// was loaded from, through the firmware's own file system driver.
#include "hold.h"
#include "session.h"
#include "text_output.h"
#include "uefi.h"

namespace {

EFI_SYSTEM_TABLE *system_table;
EFI_HANDLE this_image;

void *Protocol(EFI_HANDLE handle, const EFI_GUID &guid)
{
    void *iface = nullptr;
    EFI_STATUS status = system_table->BootServices->OpenProtocol(
        handle, &guid, &iface, this_image, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
    return status == EFI_SUCCESS ? iface : nullptr;
}

// Whether a device path runs through a serial line.
bool IsSerial(const EFI_DEVICE_PATH_PROTOCOL *node)
{
    while (node->Type != END_DEVICE_PATH_TYPE) {
        if (node->Type == MESSAGING_DEVICE_PATH && node->SubType == MSG_UART_DP)
            return true;
        unsigned len = node->Length[0] | node->Length[1] << 8;
        if (len < sizeof *node)
            return false;
        node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(
            reinterpret_cast<const uint8_t *>(node) + len);
    }
    return false;
}

// One console device: a keyboard, a screen, a serial terminal.
struct Device {
    void *iface;
    bool serial;
};

const unsigned MAX_DEVICES = 16;

// The devices that carry a console protocol, each with its kind.  The
// firmware's console splitters (ConIn, ConOut, StdErr) carry it too, on
// handles of their own with no device path: they are left out.  The list
// is made afresh for each use, as a USB keyboard or terminal may come or
// go between two.
unsigned Devices(const EFI_GUID &guid, Device *devices)
{
    UINTN count = 0;
    EFI_HANDLE *handles = nullptr;
    if (system_table->BootServices->LocateHandleBuffer(EFI_LOCATE_BY_PROTOCOL, &guid, nullptr,
                                                       &count, &handles) != EFI_SUCCESS)
        return 0;
    unsigned n = 0;
    for (UINTN i = 0; i < count && n < MAX_DEVICES; i++) {
        auto *path = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(
            Protocol(handles[i], EFI_DEVICE_PATH_PROTOCOL_GUID));
        void *iface = Protocol(handles[i], guid);
        if (path && iface)
            devices[n++] = {iface, IsSerial(path)};
    }
    system_table->BootServices->FreePool(handles);
    return n;
}

// The key as the session takes it: its character, DEL for the Delete that
// a serial terminal makes of DEL; 0 for keys that type nothing.
char KeyChar(const EFI_INPUT_KEY &key)
{
    if (key.UnicodeChar && key.UnicodeChar < 0x80)
        return char(key.UnicodeChar);
    return key.ScanCode == SCAN_DELETE ? '\x7F' : '\0';
}

EFI_FILE_PROTOCOL *OpenReport()
{
    auto *loaded = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(
        Protocol(this_image, EFI_LOADED_IMAGE_PROTOCOL_GUID));
    auto *volume = loaded ? static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *>(
                                Protocol(loaded->DeviceHandle, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID))
                          : nullptr;
    EFI_FILE_PROTOCOL *root = nullptr, *file = nullptr;
    if (!volume || volume->OpenVolume(volume, &root) != EFI_SUCCESS)
        return nullptr;
    EFI_STATUS status = root->Open(root, &file, u"" REPORT_FILE,
                                   EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE,
                                   0);
    root->Close(root);
    return status == EFI_SUCCESS ? file : nullptr;
}

}  // namespace

// The splitter (ConIn) gathers every console's keys but cannot tell where
// a key came from: the devices are asked first, each for a key of its own,
// the splitter last, for a key from a device that came after the list was
// made.  Between keys the processor waits for any of their key events.
char boot_read_char(bool *from_com1)
{
    for (;;) {
        Device devices[MAX_DEVICES + 1];
        unsigned n = Devices(EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID, devices);
        devices[n++] = {system_table->ConIn, false};
        EFI_EVENT events[MAX_DEVICES + 1];
        for (unsigned i = 0; i < n; i++) {
            auto *in = static_cast<EFI_SIMPLE_TEXT_INPUT_PROTOCOL *>(devices[i].iface);
            EFI_INPUT_KEY key;
            if (in->ReadKeyStroke(in, &key) == EFI_SUCCESS && KeyChar(key)) {
                *from_com1 = devices[i].serial;
                return KeyChar(key);
            }
            events[i] = in->WaitForKey;
        }
        UINTN which;
        system_table->BootServices->WaitForEvent(n, events, &which);
    }
}

void boot_write(const char *text, unsigned len)
{
    ShowText(system_table->ConOut, text, len);
}

// The screens alone are the devices off the serial line; a firmware that
// names none gets the text on its whole console.
void boot_write_screen(const char *text, unsigned len)
{
    Device devices[MAX_DEVICES];
    unsigned screens = 0;
    for (unsigned i = 0, n = Devices(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, devices); i < n; i++)
        if (!devices[i].serial) {
            ShowText(static_cast<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *>(devices[i].iface), text, len);
            screens++;
        }
    if (!screens)
        boot_write(text, len);
}

// The console's mode is the one its screens and terminals share; mode 0,
// 80 by 25, every text console has.
const unsigned MODE_0_ROWS = 25;

unsigned boot_screen_rows()
{
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *con = system_table->ConOut;
    UINTN columns = 0, rows = 0;
    if (con->QueryMode(con, UINTN(con->Mode->Mode), &columns, &rows) != EFI_SUCCESS || !rows)
        return MODE_0_ROWS;
    return unsigned(rows);
}

// Opened, written and closed for each piece: Flush writes the data, the
// directory entry and the FAT through to the medium before the prompt
// comes back, and no handle outlives a medium taken out at the prompt.
const char *boot_append_report(const char *bytes, unsigned len)
{
    EFI_FILE_PROTOCOL *file = OpenReport();
    if (!file)
        return MEDIUM_REFUSED;
    UINTN written = len;
    bool ok = file->SetPosition(file, EFI_FILE_END) == EFI_SUCCESS &&
              (!len || file->Write(file, &written, bytes) == EFI_SUCCESS) && written == len;
    ok = file->Flush(file) == EFI_SUCCESS && ok;
    file->Close(file);
    return ok ? nullptr : MEDIUM_REFUSED;
}

void boot_restart()
{
    system_table->RuntimeServices->ResetSystem(EFI_RESET_COLD, EFI_SUCCESS, 0, nullptr);
    for (;;) {
    }
}

extern "C" EFI_STATUS EFIAPI efi_main(EFI_HANDLE image, EFI_SYSTEM_TABLE *table)
{
    system_table = table;
    this_image = image;
    hold_attach(table->BootServices);
    // The firmware restarts the PC five minutes after it started a boot
    // option's program unless the program turns the watchdog off: the
    // prompt waits for as long as the user takes.
    table->BootServices->SetWatchdogTimer(0, 0, 0, nullptr);
    boot_session();
}
