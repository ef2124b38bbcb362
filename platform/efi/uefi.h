// The few UEFI interfaces ZOBRIX.EFI uses, laid out as x86-64 firmware
// lays them out (UINTN and pointers 8 bytes).  Members the program never
// calls are kept as untyped pointers so that the ones it does call sit at
// the firmware's offsets.
#pragma once
#include <stddef.h>
#include <stdint.h>

// x86-64 firmware calls and is called with the Microsoft convention
// (arguments in RCX, RDX, R8, R9), whatever the compiler's default: every
// firmware function and the entry point carry it.
#define EFIAPI __attribute__((ms_abi))

typedef uint64_t UINTN;
typedef uint64_t EFI_STATUS;
typedef void *EFI_HANDLE;
typedef char16_t CHAR16;

const EFI_STATUS EFI_SUCCESS = 0;
// Error codes have the top bit set; the shell shows the status in %lasterror%.
const EFI_STATUS EFI_ERROR_BIT = 0x8000000000000000ull;
const EFI_STATUS EFI_INVALID_PARAMETER = EFI_ERROR_BIT | 2;
const EFI_STATUS EFI_UNSUPPORTED = EFI_ERROR_BIT | 3;

struct EFI_GUID {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};

struct EFI_TABLE_HEADER {
    uint64_t Signature;
    uint32_t Revision;
    uint32_t HeaderSize;
    uint32_t CRC32;
    uint32_t Reserved;
};

struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL {
    void *Reset;
    // The string is UCS-2, NUL-terminated; the console moves the cursor
    // only as the characters say, so a line ends with CR LF.
    EFI_STATUS(EFIAPI *OutputString)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self, const CHAR16 *string);
};

const uint32_t EFI_OPEN_PROTOCOL_GET_PROTOCOL = 0x00000002;

struct EFI_BOOT_SERVICES {
    EFI_TABLE_HEADER Hdr;
    // task priority, memory, events and timers
    void *RaiseTPL, *RestoreTPL;
    void *AllocatePages, *FreePages, *GetMemoryMap, *AllocatePool, *FreePool;
    void *CreateEvent, *SetTimer, *WaitForEvent, *SignalEvent, *CloseEvent, *CheckEvent;
    // protocol handlers
    void *InstallProtocolInterface, *ReinstallProtocolInterface, *UninstallProtocolInterface;
    void *HandleProtocol, *Reserved, *RegisterProtocolNotify, *LocateHandle;
    void *LocateDevicePath, *InstallConfigurationTable;
    // images
    void *LoadImage, *StartImage, *Exit, *UnloadImage, *ExitBootServices;
    // miscellaneous
    void *GetNextMonotonicCount, *Stall, *SetWatchdogTimer;
    // driver support
    void *ConnectController, *DisconnectController;
    // open and close protocol (UEFI 1.10 and later)
    EFI_STATUS(EFIAPI *OpenProtocol)(EFI_HANDLE handle, const EFI_GUID *protocol, void **iface,
                                     EFI_HANDLE agent, EFI_HANDLE controller,
                                     uint32_t attributes);
};

struct EFI_SYSTEM_TABLE {
    EFI_TABLE_HEADER Hdr;
    CHAR16 *FirmwareVendor;
    uint32_t FirmwareRevision;
    EFI_HANDLE ConsoleInHandle;
    void *ConIn;
    EFI_HANDLE ConsoleOutHandle;
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut;
    EFI_HANDLE StandardErrorHandle;
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *StdErr;
    void *RuntimeServices;
    EFI_BOOT_SERVICES *BootServices;
    UINTN NumberOfTableEntries;
    void *ConfigurationTable;
};

// What the UEFI shell (2.0 and later) installs on the image handle of every
// application it starts: the command line already split into words, the
// program's own name first.
const EFI_GUID EFI_SHELL_PARAMETERS_PROTOCOL_GUID = {
    0x752F3136, 0x4E16, 0x4FDC, {0xA2, 0x2A, 0xE5, 0xF4, 0x68, 0x12, 0xF4, 0xCA}};

struct EFI_SHELL_PARAMETERS_PROTOCOL {
    CHAR16 **Argv;
    UINTN Argc;
    void *StdIn, *StdOut, *StdErr;
};

// The published offsets of the members used.
static_assert(offsetof(EFI_SYSTEM_TABLE, ConOut) == 64);
static_assert(offsetof(EFI_SYSTEM_TABLE, StdErr) == 80);
static_assert(offsetof(EFI_SYSTEM_TABLE, BootServices) == 96);
static_assert(offsetof(EFI_BOOT_SERVICES, OpenProtocol) == 280);
static_assert(offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, OutputString) == 8);
static_assert(offsetof(EFI_SHELL_PARAMETERS_PROTOCOL, Argc) == 8);
