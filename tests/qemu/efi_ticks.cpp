// TICKS.EFI, a test-only UEFI shell application (efi_interrupts.py): runs
// the window listings of ZOBRIX.EFI, without and with /A, again and again
// with a periodic timer event at TPL_NOTIFY that reads the functions'
// registers on every tick, as a driver's timer event that owns a card
// might (a USB keyboard's polling, a network driver's receive):
// CONFIG_ADDRESS saved, each register read, CONFIG_ADDRESS put back.  A
// tick that finds one of them other than the firmware left it came while
// ZOBRIX.EFI had a window register at all ones (or at the address bits
// that the card keeps of them), or, under /A, a command register with the
// decoding off: /A turns it off for the whole of a function's sizings, so
// that a tick anywhere in them sees it.  The firmware's timer is made fast
// for the while, so that ticks are many.
//
// ZOBRIX.EFI is read once from the root of the volume TICKS.EFI was loaded
// from (fs0:), and each listing is that image loaded and started as the
// shell starts an application: its words in the shell's parameters
// protocol on its image handle.  Its output goes into a buffer instead of
// the console.  The shell's own way (Execute, the output kept in a shell
// variable) spends some 50 ms on each command line, ten times what loading
// and running the listing takes here, and a tick there can find nothing.
//
// Prints, for each kind of listing ("windows", then "whole": /A),
//   TICKS KIND LISTINGS TICKS TICKS-THAT-FOUND-ONE-CHANGED DIFFERED
// DIFFERED the listings whose output was not the first's, then
// "watched N" and the first listing of each kind between the lines
// "LISTING KIND" and "LISTING END".  Its exit status is an error where
// ZOBRIX.EFI could not be loaded or a listing failed.
#include "ports.h"
#include "text_output.h"
#include "uefi.h"

namespace {

const unsigned LISTINGS = 100;  // of each kind
// 100 ns units: 10 kHz, where OVMF ticks at 100 Hz.
const uint64_t FAST_PERIOD = 1000;

CHAR16 program_name[] = u"ZOBRIX.EFI", whole_switch[] = u"/A";
CHAR16 *windows_words[] = {program_name};
CHAR16 *whole_words[] = {program_name, whole_switch};
struct Kind {
    const char *name;
    CHAR16 **words;
    UINTN count;
};
const Kind KINDS[] = {{"windows", windows_words, 1}, {"whole", whole_words, 2}};
const unsigned KIND_COUNT = sizeof KINDS / sizeof KINDS[0];

const uint16_t CONFIG_ADDRESS = 0xCF8, CONFIG_DATA = 0xCFC;
const uint32_t CONFIG_ENABLE = 0x80000000;
const uint32_t COMMAND_REG = 0x04, HEADER_TYPE_REG = 0x0C, BUS_NUMBERS_REG = 0x18;
// The window registers of a plain function, which the listing without /A
// sizes in every bus-0 function 0, bridges too (there 0x18-0x24 and 0x30
// are the bus numbers and the forwarding windows); and those of a
// PCI-to-PCI bridge under /A: two BARs and the ROM at 0x38.
const uint32_t PLAIN_REGS[] = {0x10, 0x14, 0x18, 0x1C, 0x20, 0x24, 0x30};
const uint32_t BRIDGE_REGS[] = {0x10, 0x14, 0x38};

const EFI_GUID EFI_TIMER_ARCH_PROTOCOL_GUID = {
    0x26BACCB3, 0x6F42, 0x11D4, {0xBC, 0xE7, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81}};

// The firmware's timer interrupt, whose period the firmware's events follow.
struct EFI_TIMER_ARCH_PROTOCOL {
    void *RegisterHandler;
    EFI_STATUS(EFIAPI *SetTimerPeriod)(EFI_TIMER_ARCH_PROTOCOL *self, uint64_t period);
    EFI_STATUS(EFIAPI *GetTimerPeriod)(EFI_TIMER_ARCH_PROTOCOL *self, uint64_t *period);
};

// The boot services that uefi.h leaves untyped, as UEFI defines them.
typedef EFI_STATUS(EFIAPI *LoadImageCall)(uint8_t boot_policy, EFI_HANDLE parent,
                                          EFI_DEVICE_PATH_PROTOCOL *path, void *source,
                                          UINTN size, EFI_HANDLE *image);
typedef EFI_STATUS(EFIAPI *StartImageCall)(EFI_HANDLE image, UINTN *exit_size,
                                           CHAR16 **exit_data);
typedef EFI_STATUS(EFIAPI *InstallCall)(EFI_HANDLE *handle, const EFI_GUID *protocol,
                                        uint32_t interface_type, void *iface);
typedef EFI_STATUS(EFIAPI *UninstallCall)(EFI_HANDLE handle, const EFI_GUID *protocol,
                                          void *iface);
typedef EFI_STATUS(EFIAPI *ReadCall)(EFI_FILE_PROTOCOL *self, UINTN *size, void *buffer);
const uint32_t EFI_NATIVE_INTERFACE = 0;
const EFI_STATUS EFI_BUFFER_TOO_SMALL = EFI_ERROR_BIT | 5;

const unsigned MAX_WATCHED = 256;
uint32_t watched[MAX_WATCHED], firmware_value[MAX_WATCHED], watched_mask[MAX_WATCHED];
unsigned watched_count;
// The kind of listing running, and the ticks that came in each kind.
volatile unsigned kind;
volatile unsigned ticks[KIND_COUNT], ticks_changed[KIND_COUNT];

// ZOBRIX.EFI's file.
uint8_t image_file[256 * 1024];
UINTN image_size;

// What the listings print: the first of each kind kept, each later one
// compared with it as it comes.
const unsigned MAX_LISTING = 16 * 1024;
char first_listing[KIND_COUNT][MAX_LISTING];
unsigned first_length[KIND_COUNT];
unsigned printed;  // of the listing running
bool first, differs;
unsigned differed[KIND_COUNT];

EFI_STATUS EFIAPI CaptureString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, const CHAR16 *string)
{
    for (; *string; string++, printed++) {
        char c = *string < 0x80 ? char(*string) : '?';
        if (first) {
            if (printed < MAX_LISTING)
                first_listing[kind][printed] = c;
        } else if (printed >= first_length[kind] || first_listing[kind][printed] != c) {
            differs = true;
        }
    }
    return EFI_SUCCESS;
}

EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL capture;

uint32_t ReadConfig(uint32_t address)
{
    port_out32(CONFIG_ADDRESS, address);
    return port_in32(CONFIG_DATA);
}

void Watch(uint32_t address, uint32_t mask)
{
    if (watched_count == MAX_WATCHED)
        return;
    watched[watched_count] = address;
    watched_mask[watched_count] = mask;
    firmware_value[watched_count++] = ReadConfig(address);
}

// Of every function on every bus a bridge leads to: the command register
// (its low half: the status half's error bits clear when written with
// ones) and every window register a listing sizes in it, with or without
// a window: the upper dword of a 64-bit window holds 0 below 4 GiB but
// takes the ones, and a register that is not there reads 0 whatever is
// written.  A bridge's secondary status (0x1E) clears as the status does.
void FindWatched()
{
    uint32_t last_bus = 0;
    for (uint32_t bus = 0; bus <= last_bus; bus++) {
        for (uint32_t dev = 0; dev < 32; dev++) {
            for (uint32_t fn = 0; fn < 8; fn++) {
                uint32_t base = CONFIG_ENABLE | bus << 16 | dev << 11 | fn << 8;
                if (ReadConfig(base) == 0xFFFFFFFF) {
                    if (fn == 0)
                        break;
                    continue;
                }
                uint32_t header = ReadConfig(base + HEADER_TYPE_REG) >> 16 & 0xFF;
                bool bridge = (header & 0x7F) == 1;
                Watch(base + COMMAND_REG, 0xFFFF);
                if (!bridge || (bus == 0 && fn == 0)) {
                    for (uint32_t reg : PLAIN_REGS)
                        Watch(base + reg, bridge && reg == 0x1C ? 0xFFFF : 0xFFFFFFFF);
                }
                if (bridge) {
                    for (uint32_t reg : BRIDGE_REGS)
                        if (reg == 0x38 || bus != 0 || fn != 0)
                            Watch(base + reg, 0xFFFFFFFF);
                    uint32_t subordinate = ReadConfig(base + BUS_NUMBERS_REG) >> 16 & 0xFF;
                    if (subordinate > last_bus)
                        last_bus = subordinate;
                }
                if (fn == 0 && !(header & 0x80))
                    break;  // a single-function device
            }
        }
    }
    port_out32(CONFIG_ADDRESS, 0);
}

void EFIAPI Tick(EFI_EVENT, void *)
{
    uint32_t saved = port_in32(CONFIG_ADDRESS);
    bool changed = false;
    for (unsigned i = 0; i < watched_count; i++)
        changed |= ((ReadConfig(watched[i]) ^ firmware_value[i]) & watched_mask[i]) != 0;
    port_out32(CONFIG_ADDRESS, saved);
    unsigned k = kind;
    ticks[k] = ticks[k] + 1;
    ticks_changed[k] = ticks_changed[k] + changed;
}

// ZOBRIX.EFI, from the volume TICKS.EFI was loaded from, into image_file.
EFI_STATUS ReadImage(EFI_HANDLE image, EFI_BOOT_SERVICES *bs)
{
    void *iface = nullptr;
    EFI_STATUS status = bs->OpenProtocol(image, &EFI_LOADED_IMAGE_PROTOCOL_GUID, &iface, image,
                                         nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
    if (status != EFI_SUCCESS)
        return status;
    EFI_HANDLE device = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(iface)->DeviceHandle;
    status = bs->OpenProtocol(device, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &iface, image,
                              nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
    if (status != EFI_SUCCESS)
        return status;
    EFI_FILE_PROTOCOL *root = nullptr, *file = nullptr;
    status = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *>(iface)->OpenVolume(
        static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *>(iface), &root);
    if (status != EFI_SUCCESS)
        return status;
    status = root->Open(root, &file, program_name, EFI_FILE_MODE_READ, 0);
    if (status == EFI_SUCCESS) {
        image_size = sizeof image_file;
        status = reinterpret_cast<ReadCall>(file->Read)(file, &image_size, image_file);
        if (status == EFI_SUCCESS && image_size == sizeof image_file)
            status = EFI_BUFFER_TOO_SMALL;
        file->Close(file);
    }
    root->Close(root);
    return status;
}

// One listing: ZOBRIX.EFI loaded from image_file and started with the
// words of KINDS[k], its output captured; its exit status.
EFI_STATUS RunListing(EFI_HANDLE image, EFI_SYSTEM_TABLE *table, unsigned k)
{
    EFI_BOOT_SERVICES *bs = table->BootServices;
    EFI_HANDLE child = nullptr;
    EFI_STATUS status = reinterpret_cast<LoadImageCall>(bs->LoadImage)(
        0, image, nullptr, image_file, image_size, &child);
    if (status != EFI_SUCCESS)
        return status;
    EFI_SHELL_PARAMETERS_PROTOCOL params = {KINDS[k].words, KINDS[k].count, nullptr, nullptr,
                                            nullptr};
    status = reinterpret_cast<InstallCall>(bs->InstallProtocolInterface)(
        &child, &EFI_SHELL_PARAMETERS_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &params);
    if (status != EFI_SUCCESS) {
        reinterpret_cast<EFI_STATUS(EFIAPI *)(EFI_HANDLE)>(bs->UnloadImage)(child);
        return status;
    }
    first = first_length[k] == 0;
    printed = 0;
    differs = false;
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *console = table->ConOut;
    table->ConOut = &capture;
    kind = k;
    status = reinterpret_cast<StartImageCall>(bs->StartImage)(child, nullptr, nullptr);
    table->ConOut = console;
    // The firmware unloads an application that returned, but for the
    // handle, which our protocol keeps.
    reinterpret_cast<UninstallCall>(bs->UninstallProtocolInterface)(
        child, &EFI_SHELL_PARAMETERS_PROTOCOL_GUID, &params);
    if (first)
        first_length[k] = printed < MAX_LISTING ? printed : MAX_LISTING;
    else if (differs || printed != first_length[k])
        differed[k]++;
    return status;
}

void Say(EFI_SYSTEM_TABLE *table, const char *text, unsigned len)
{
    ShowText(table->ConOut, text, len);
}

void Say(EFI_SYSTEM_TABLE *table, const char *text)
{
    unsigned len = 0;
    while (text[len])
        len++;
    Say(table, text, len);
}

void SayNumber(EFI_SYSTEM_TABLE *table, unsigned n)
{
    char digits[12];
    unsigned i = sizeof digits;
    digits[--i] = '\0';
    do
        digits[--i] = char('0' + n % 10);
    while (n /= 10);
    Say(table, " ");
    Say(table, digits + i);
}

}  // namespace

extern "C" EFI_STATUS EFIAPI efi_main(EFI_HANDLE image, EFI_SYSTEM_TABLE *table)
{
    EFI_BOOT_SERVICES *bs = table->BootServices;
    void *timer_iface = nullptr;
    if (bs->LocateProtocol(&EFI_TIMER_ARCH_PROTOCOL_GUID, nullptr, &timer_iface) != EFI_SUCCESS)
        return EFI_UNSUPPORTED;
    auto *timer = static_cast<EFI_TIMER_ARCH_PROTOCOL *>(timer_iface);
    EFI_STATUS failed = ReadImage(image, bs);
    if (failed != EFI_SUCCESS) {
        Say(table, "TICKS.EFI: cannot read ZOBRIX.EFI\r\n");
        return failed;
    }
    capture.OutputString = CaptureString;
    FindWatched();

    uint64_t period = 0;
    EFI_EVENT event = nullptr;
    timer->GetTimerPeriod(timer, &period);
    if (bs->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Tick, nullptr, &event) !=
        EFI_SUCCESS)
        return EFI_UNSUPPORTED;
    timer->SetTimerPeriod(timer, FAST_PERIOD);
    bs->SetTimer(event, TIMER_PERIODIC, 1);
    // The kinds in turn, so that both meet whatever the machine does meanwhile.
    for (unsigned i = 0; i < LISTINGS * KIND_COUNT && failed == EFI_SUCCESS; i++)
        failed = RunListing(image, table, i % KIND_COUNT);
    bs->CloseEvent(event);
    timer->SetTimerPeriod(timer, period);

    for (unsigned k = 0; k < KIND_COUNT; k++) {
        Say(table, "TICKS ");
        Say(table, KINDS[k].name);
        SayNumber(table, LISTINGS);
        SayNumber(table, ticks[k]);
        SayNumber(table, ticks_changed[k]);
        SayNumber(table, differed[k]);
        Say(table, "\r\n");
    }
    Say(table, "watched");
    SayNumber(table, watched_count);
    Say(table, "\r\n");
    for (unsigned k = 0; k < KIND_COUNT; k++) {
        Say(table, "LISTING ");
        Say(table, KINDS[k].name);
        Say(table, "\r\n");
        Say(table, first_listing[k], first_length[k]);
        Say(table, "LISTING END\r\n");
    }
    return failed;
}
