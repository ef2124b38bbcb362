// The few UEFI interfaces ZOBRIX.EFI and the boot image's BOOTX64.EFI use
// (and the events and protocol look-up of the tests' TICKS.EFI),
// laid out as x86-64 firmware lays them out (UINTN and pointers 8 bytes).  Members the program never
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
typedef void *EFI_EVENT;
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

struct SIMPLE_TEXT_OUTPUT_MODE {
    int32_t MaxMode;
    int32_t Mode;  // the mode shown, a number for QueryMode
    int32_t Attribute, CursorColumn, CursorRow;
    bool CursorVisible;
};

struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL {
    void *Reset;
    // The string is UCS-2, NUL-terminated; the console moves the cursor
    // only as the characters say, so a line ends with CR LF.
    EFI_STATUS(EFIAPI *OutputString)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self, const CHAR16 *string);
    void *TestString;
    // The columns and rows of a text mode.
    EFI_STATUS(EFIAPI *QueryMode)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self, UINTN mode,
                                  UINTN *columns, UINTN *rows);
    void *SetMode, *SetAttribute, *ClearScreen, *SetCursorPosition, *EnableCursor;
    SIMPLE_TEXT_OUTPUT_MODE *Mode;
};

const EFI_GUID EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID = {
    0x387477C2, 0x69C7, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

struct EFI_INPUT_KEY {
    uint16_t ScanCode;     // a key with no character (arrows, Delete, Esc), else 0
    CHAR16 UnicodeChar;    // the character typed, else 0
};

// A serial terminal hands its DEL (0x7F) over as this scan code.
const uint16_t SCAN_DELETE = 0x08;

const EFI_GUID EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID = {
    0x387477C1, 0x69C7, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL {
    void *Reset;
    // EFI_NOT_READY while no key is waiting.
    EFI_STATUS(EFIAPI *ReadKeyStroke)(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *self, EFI_INPUT_KEY *key);
    // Signalled while a key is waiting.
    EFI_EVENT WaitForKey;
};

// A device path is a string of nodes, each headed by its type, subtype and
// length (little-endian, the header included), up to an end node.
struct EFI_DEVICE_PATH_PROTOCOL {
    uint8_t Type;
    uint8_t SubType;
    uint8_t Length[2];
};

const EFI_GUID EFI_DEVICE_PATH_PROTOCOL_GUID = {
    0x09576E91, 0x6D3F, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
const uint8_t END_DEVICE_PATH_TYPE = 0x7F;
const uint8_t MESSAGING_DEVICE_PATH = 0x03;
const uint8_t MSG_UART_DP = 0x0E;  // a serial line: baud rate, data bits, parity, stop bits

// The file the firmware loaded the application from, and the device that
// file lies on.
const EFI_GUID EFI_LOADED_IMAGE_PROTOCOL_GUID = {
    0x5B1B31A1, 0x9562, 0x11D2, {0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

struct EFI_LOADED_IMAGE_PROTOCOL {
    uint32_t Revision;
    EFI_HANDLE ParentHandle;
    void *SystemTable;
    EFI_HANDLE DeviceHandle;
    EFI_DEVICE_PATH_PROTOCOL *FilePath;
};

// A file or folder of a volume the firmware's file system driver serves.
struct EFI_FILE_PROTOCOL {
    uint64_t Revision;
    EFI_STATUS(EFIAPI *Open)(EFI_FILE_PROTOCOL *self, EFI_FILE_PROTOCOL **file,
                             const CHAR16 *name, uint64_t mode, uint64_t attributes);
    EFI_STATUS(EFIAPI *Close)(EFI_FILE_PROTOCOL *self);
    void *Delete, *Read;
    // size in: the bytes to write; out: the bytes written.
    EFI_STATUS(EFIAPI *Write)(EFI_FILE_PROTOCOL *self, UINTN *size, const void *buffer);
    void *GetPosition;
    EFI_STATUS(EFIAPI *SetPosition)(EFI_FILE_PROTOCOL *self, uint64_t position);
    void *GetInfo, *SetInfo;
    // Writes the file's data and directory entry through to the medium.
    EFI_STATUS(EFIAPI *Flush)(EFI_FILE_PROTOCOL *self);
};

const uint64_t EFI_FILE_MODE_READ = 0x0000000000000001ull;
const uint64_t EFI_FILE_MODE_WRITE = 0x0000000000000002ull;
const uint64_t EFI_FILE_MODE_CREATE = 0x8000000000000000ull;
// SetPosition to this moves to the end of the file.
const uint64_t EFI_FILE_END = 0xFFFFFFFFFFFFFFFFull;

const EFI_GUID EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID = {
    0x964E5B22, 0x6459, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL {
    uint64_t Revision;
    EFI_STATUS(EFIAPI *OpenVolume)(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *self,
                                   EFI_FILE_PROTOCOL **root);
};

const uint32_t EFI_OPEN_PROTOCOL_GET_PROTOCOL = 0x00000002;

// LocateHandleBuffer's search: every handle that carries the protocol.
const uint32_t EFI_LOCATE_BY_PROTOCOL = 2;

// Task priority levels: code runs at one, and an event's notification
// waits while the level is at or above the event's own.  At HIGH_LEVEL
// the firmware holds the processor's interrupts too.
typedef UINTN EFI_TPL;
const EFI_TPL TPL_NOTIFY = 16, TPL_HIGH_LEVEL = 31;

struct EFI_BOOT_SERVICES {
    EFI_TABLE_HEADER Hdr;
    // task priority, memory, events and timers
    // RaiseTPL returns the level before; RestoreTPL goes back to it.
    EFI_TPL(EFIAPI *RaiseTPL)(EFI_TPL level);
    void(EFIAPI *RestoreTPL)(EFI_TPL level);
    void *AllocatePages, *FreePages, *GetMemoryMap, *AllocatePool;
    EFI_STATUS(EFIAPI *FreePool)(void *buffer);
    EFI_STATUS(EFIAPI *CreateEvent)(uint32_t type, EFI_TPL level,
                                    void(EFIAPI *notify)(EFI_EVENT event, void *context),
                                    void *context, EFI_EVENT *event);
    // time in 100 ns units; a periodic timer of time 1 fires at each tick.
    EFI_STATUS(EFIAPI *SetTimer)(EFI_EVENT event, uint32_t kind, uint64_t time);
    // Waits until one of the events is signalled; index says which.
    EFI_STATUS(EFIAPI *WaitForEvent)(UINTN count, EFI_EVENT *events, UINTN *index);
    void *SignalEvent;
    EFI_STATUS(EFIAPI *CloseEvent)(EFI_EVENT event);
    void *CheckEvent;
    // protocol handlers
    void *InstallProtocolInterface, *ReinstallProtocolInterface, *UninstallProtocolInterface;
    void *HandleProtocol, *Reserved, *RegisterProtocolNotify, *LocateHandle;
    void *LocateDevicePath, *InstallConfigurationTable;
    // images
    void *LoadImage, *StartImage, *Exit, *UnloadImage, *ExitBootServices;
    // miscellaneous
    void *GetNextMonotonicCount, *Stall;
    // The firmware resets the PC when a boot option's application has not
    // returned within five minutes, unless the application sets the
    // watchdog otherwise (timeout 0: off).
    EFI_STATUS(EFIAPI *SetWatchdogTimer)(UINTN timeout, uint64_t code, UINTN size,
                                         const CHAR16 *data);
    // driver support
    void *ConnectController, *DisconnectController;
    // open and close protocol (UEFI 1.10 and later)
    EFI_STATUS(EFIAPI *OpenProtocol)(EFI_HANDLE handle, const EFI_GUID *protocol, void **iface,
                                     EFI_HANDLE agent, EFI_HANDLE controller,
                                     uint32_t attributes);
    void *CloseProtocol, *OpenProtocolInformation;
    // library services (UEFI 1.10 and later)
    void *ProtocolsPerHandle;
    // handles comes from the pool: FreePool it.
    EFI_STATUS(EFIAPI *LocateHandleBuffer)(uint32_t search, const EFI_GUID *protocol, void *key,
                                           UINTN *count, EFI_HANDLE **handles);
    // The first interface of the protocol, wherever it is installed.
    EFI_STATUS(EFIAPI *LocateProtocol)(const EFI_GUID *protocol, void *registration,
                                       void **iface);
};

// CreateEvent's types: a timer whose notify function is called when it
// fires; SetTimer's periodic kind.
const uint32_t EVT_TIMER = 0x80000000, EVT_NOTIFY_SIGNAL = 0x00000200;
const uint32_t TIMER_PERIODIC = 1;

const uint32_t EFI_RESET_COLD = 0;

struct EFI_RUNTIME_SERVICES {
    EFI_TABLE_HEADER Hdr;
    // time, virtual memory, variables, monotonic count
    void *GetTime, *SetTime, *GetWakeupTime, *SetWakeupTime;
    void *SetVirtualAddressMap, *ConvertPointer;
    void *GetVariable, *GetNextVariableName, *SetVariable;
    void *GetNextHighMonotonicCount;
    // Does not return.
    void(EFIAPI *ResetSystem)(uint32_t type, EFI_STATUS status, UINTN size, const void *data);
};

struct EFI_SYSTEM_TABLE {
    EFI_TABLE_HEADER Hdr;
    CHAR16 *FirmwareVendor;
    uint32_t FirmwareRevision;
    EFI_HANDLE ConsoleInHandle;
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL *ConIn;
    EFI_HANDLE ConsoleOutHandle;
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut;
    EFI_HANDLE StandardErrorHandle;
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *StdErr;
    EFI_RUNTIME_SERVICES *RuntimeServices;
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
static_assert(offsetof(EFI_SYSTEM_TABLE, ConIn) == 48);
static_assert(offsetof(EFI_SYSTEM_TABLE, ConOut) == 64);
static_assert(offsetof(EFI_SYSTEM_TABLE, StdErr) == 80);
static_assert(offsetof(EFI_SYSTEM_TABLE, RuntimeServices) == 88);
static_assert(offsetof(EFI_SYSTEM_TABLE, BootServices) == 96);
static_assert(offsetof(EFI_BOOT_SERVICES, RaiseTPL) == 24);
static_assert(offsetof(EFI_BOOT_SERVICES, RestoreTPL) == 32);
static_assert(offsetof(EFI_BOOT_SERVICES, FreePool) == 72);
static_assert(offsetof(EFI_BOOT_SERVICES, CreateEvent) == 80);
static_assert(offsetof(EFI_BOOT_SERVICES, SetTimer) == 88);
static_assert(offsetof(EFI_BOOT_SERVICES, CloseEvent) == 112);
static_assert(offsetof(EFI_BOOT_SERVICES, WaitForEvent) == 96);
static_assert(offsetof(EFI_BOOT_SERVICES, SetWatchdogTimer) == 256);
static_assert(offsetof(EFI_BOOT_SERVICES, OpenProtocol) == 280);
static_assert(offsetof(EFI_BOOT_SERVICES, LocateHandleBuffer) == 312);
static_assert(offsetof(EFI_BOOT_SERVICES, LocateProtocol) == 320);
static_assert(offsetof(EFI_RUNTIME_SERVICES, ResetSystem) == 104);
static_assert(offsetof(EFI_SIMPLE_TEXT_INPUT_PROTOCOL, WaitForKey) == 16);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, DeviceHandle) == 24);
static_assert(offsetof(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL, OpenVolume) == 8);
static_assert(offsetof(EFI_FILE_PROTOCOL, Write) == 40);
static_assert(offsetof(EFI_FILE_PROTOCOL, SetPosition) == 56);
static_assert(offsetof(EFI_FILE_PROTOCOL, Flush) == 80);
static_assert(offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, OutputString) == 8);
static_assert(offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, QueryMode) == 24);
static_assert(offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, Mode) == 72);
static_assert(offsetof(SIMPLE_TEXT_OUTPUT_MODE, Mode) == 4);
static_assert(offsetof(EFI_SHELL_PARAMETERS_PROTOCOL, Argc) == 8);
