// TICKS.EFI, a test-only UEFI shell application (efi_interrupts.py): runs
// the window listing of ZOBRIX.EFI again and again with a periodic timer
// event at TPL_NOTIFY that reads the cards' window registers on every
// tick, as a driver's timer event that owns a card might (a USB
// keyboard's polling, a network driver's receive): CONFIG_ADDRESS saved,
// each register read, CONFIG_ADDRESS put back.  A tick that finds one of
// them other than the firmware left it came while ZOBRIX.EFI had it at all
// ones (or at the address bits that the card keeps of them).  The
// firmware's timer is made fast for the while, so that ticks are many.
//
// Prints "TICKS LISTINGS TICKS TICKS-THAT-FOUND-ONE-CHANGED"; its exit
// status is an error where a listing failed.
#include "ports.h"
#include "text_output.h"
#include "uefi.h"

namespace {

const unsigned LISTINGS = 20;
// 100 ns units: 5 kHz, where OVMF ticks at 100 Hz.
const uint64_t FAST_PERIOD = 2000;
// The output kept in a shell variable: a console would make the listing
// all printing.
const CHAR16 LISTING[] = u"ZOBRIX.EFI >v windows";

const uint16_t CONFIG_ADDRESS = 0xCF8, CONFIG_DATA = 0xCFC;
const uint32_t CONFIG_ENABLE = 0x80000000;
const uint32_t WINDOW_REGS[] = {0x10, 0x14, 0x18, 0x1C, 0x20, 0x24, 0x30};

const EFI_GUID EFI_SHELL_PROTOCOL_GUID = {
    0x6302D008, 0x7F9B, 0x4F30, {0x87, 0xAC, 0x60, 0xC9, 0xFE, 0xF5, 0xDA, 0x4E}};

struct EFI_SHELL_PROTOCOL {
    EFI_STATUS(EFIAPI *Execute)(EFI_HANDLE *parent, const CHAR16 *command_line,
                                CHAR16 **environment, EFI_STATUS *status);
};

// The firmware's timer interrupt, whose period the firmware's events follow.
const EFI_GUID EFI_TIMER_ARCH_PROTOCOL_GUID = {
    0x26BACCB3, 0x6F42, 0x11D4, {0xBC, 0xE7, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81}};

struct EFI_TIMER_ARCH_PROTOCOL {
    void *RegisterHandler;
    EFI_STATUS(EFIAPI *SetTimerPeriod)(EFI_TIMER_ARCH_PROTOCOL *self, uint64_t period);
    EFI_STATUS(EFIAPI *GetTimerPeriod)(EFI_TIMER_ARCH_PROTOCOL *self, uint64_t *period);
};

const unsigned MAX_WATCHED = 64;
uint32_t watched[MAX_WATCHED], firmware_value[MAX_WATCHED];
unsigned watched_count;
volatile unsigned ticks, ticks_changed;

uint32_t ReadConfig(uint32_t address)
{
    port_out32(CONFIG_ADDRESS, address);
    return port_in32(CONFIG_DATA);
}

// Every window register the firmware gave a value, of every bus-0
// function-0 device with a plain header (a bridge's registers past 0x14
// are no windows).
void FindWatched()
{
    for (uint32_t dev = 0; dev < 32; dev++) {
        uint32_t base = CONFIG_ENABLE | dev << 11;
        if (ReadConfig(base) == 0xFFFFFFFF || (ReadConfig(base + 0x0C) >> 16 & 0x7F) != 0)
            continue;
        for (uint32_t reg : WINDOW_REGS) {
            uint32_t val = ReadConfig(base + reg);
            if (val && watched_count < MAX_WATCHED) {
                watched[watched_count] = base + reg;
                firmware_value[watched_count++] = val;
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
        changed |= ReadConfig(watched[i]) != firmware_value[i];
    port_out32(CONFIG_ADDRESS, saved);
    ticks = ticks + 1;
    ticks_changed = ticks_changed + changed;
}

void Say(EFI_SYSTEM_TABLE *table, const char *text)
{
    unsigned len = 0;
    while (text[len])
        len++;
    ShowText(table->ConOut, text, len);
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
    void *shell_iface = nullptr, *timer_iface = nullptr;
    if (bs->LocateProtocol(&EFI_SHELL_PROTOCOL_GUID, nullptr, &shell_iface) != EFI_SUCCESS ||
        bs->LocateProtocol(&EFI_TIMER_ARCH_PROTOCOL_GUID, nullptr, &timer_iface) != EFI_SUCCESS)
        return EFI_UNSUPPORTED;
    auto *shell = static_cast<EFI_SHELL_PROTOCOL *>(shell_iface);
    auto *timer = static_cast<EFI_TIMER_ARCH_PROTOCOL *>(timer_iface);
    FindWatched();

    uint64_t period = 0;
    EFI_EVENT event = nullptr;
    timer->GetTimerPeriod(timer, &period);
    if (bs->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Tick, nullptr, &event) !=
        EFI_SUCCESS)
        return EFI_UNSUPPORTED;
    timer->SetTimerPeriod(timer, FAST_PERIOD);
    bs->SetTimer(event, TIMER_PERIODIC, 1);
    EFI_STATUS failed = EFI_SUCCESS;
    for (unsigned i = 0; i < LISTINGS && failed == EFI_SUCCESS; i++) {
        EFI_STATUS status = EFI_SUCCESS;
        EFI_STATUS run = shell->Execute(&image, LISTING, nullptr, &status);
        failed = run != EFI_SUCCESS ? run : status;
    }
    bs->CloseEvent(event);
    timer->SetTimerPeriod(timer, period);

    Say(table, "TICKS");
    SayNumber(table, LISTINGS);
    SayNumber(table, ticks);
    SayNumber(table, ticks_changed);
    Say(table, " watched");
    SayNumber(table, watched_count);
    Say(table, "\r\n");
    return failed;
}
