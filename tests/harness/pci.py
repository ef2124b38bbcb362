"""What a device's address registers read back after a write of all ones,
worked out from what an independent reader (the guest kernel, QEMU over
QMP) knows of the device, and the window lines the tool's sizing rules
make of that: one account for every harness."""
from collections import namedtuple

from .tool import LAYOUT_OFFSETS, ROM_OFFSETS, WINDOW_OFFSETS, dword, window_line

ROM = 6  # the expansion ROM register, after the six BARs as the kernel and QEMU number it

# A window the device decodes: its size and type, and the address it is
# mapped at (None: not mapped, or not known). NOTE says where the account
# comes from when that is not plain.
Region = namedtuple('Region', 'size io mem64 prefetch address note', defaults=('',))


def readback(bar, region):
    """The low dword of the register after all ones: the address bits the
    size leaves writable, with the type bits; an I/O BAR's bit 0 and the
    ROM's enable bit take the write (set)."""
    mask = -region.size & 0xFFFFFFFF
    if region.io or bar == ROM:
        return mask | 1
    return mask | (4 if region.mem64 else 0) | (8 if region.prefetch else 0)


def describe(bar, region):
    if bar == ROM:
        kind = 'ROM'
    elif region.io:
        kind = f'BAR {bar} I/O'
    else:
        kind = f'BAR {bar} {"64" if region.mem64 else "32"}-bit' + \
            (' prefetchable' if region.prefetch else '')
    return kind + (f': {region.note}' if region.note else '')


def bridge_readback(off, data):
    """(read-back, why) of a PCI-to-PCI bridge's register at 0x18-0x24 or
    0x30, which the tool sizes as if it were a BAR, from the bridge's
    register layout.

    QEMU's pci-bridge (16-bit I/O window, 64-bit prefetchable window,
    secondary status 00A0: 66 MHz and fast back-to-back capable) gives:
      18  I/O    size 00000004  read-back FFFFFFFF
      1C  MEMORY size FF5F0F10  read-back 00A0F0F0: bit 0 clear, 16-bit I/O
      20  MEMORY size 000F0010  read-back FFF0FFF0
      24  I/O    size 00000010  read-back FFF1FFF1: bit 0 is the 64-bit type
      30  no line               read-back 0"""
    saved = dword(data, off)
    io_type = data[0x1C] & 0x0F    # 0: 16-bit I/O window, 1: 32-bit
    pref_type = data[0x24] & 0x0F  # 0: 32-bit prefetchable window, 1: 64-bit
    if off == 0x18:
        # primary, secondary, subordinate bus, secondary latency timer:
        # all four bytes take the write
        return 0xFFFFFFFF, 'bus numbers: all ones'
    if off == 0x1C:
        # I/O base and limit keep their addressing nibble; the secondary
        # status error bits clear when written with ones (mask F900) and
        # its capability bits stay; the line's class follows the I/O type
        status = (saved >> 16) & ~0xF900
        return (status << 16 | (0xF0 | io_type) << 8 | (0xF0 | io_type),
                'I/O base/limit and secondary status')
    if off == 0x20:
        # memory base and limit: address bits 31-20 only, low nibbles 0
        return 0xFFF0FFF0, 'memory base/limit: 1 MB granules'
    if off == 0x24:
        # prefetchable base and limit keep their type nibble; with a 64-bit
        # window bit 0 is set and the tool calls it an I/O window
        return (0xFFF0 | pref_type) * 0x10001, 'prefetchable base/limit'
    # 0x30: upper 16 bits of I/O base and limit, writable only with a
    # 32-bit I/O window. The bridge's ROM register is at 0x38, which the
    # tool never sizes.
    return (0xFFFFFFFF if io_type == 1 else 0,
            'I/O base/limit upper 16 bits (bridge ROM is at 38)')


def expected_windows(data, regions, whole=False):
    """[(offset, window line or None, why, address)] for the window listing
    of one device: the tool's rules applied to the read-backs its REGIONS
    ({bar: Region}) or a bridge's layout give, with the register values in
    DATA (its configuration bytes) as saved values. ADDRESS is where the
    reader has the window mapped, which the line's base must equal; None
    where it has none to tell. WHOLE: the listing under /A, which sizes
    the registers of the header layout only."""
    layout = data[0x0E] & 0x7F
    bridge = layout == 1 and not whole
    out = []
    for off in LAYOUT_OFFSETS.get(layout, []) if whole else WINDOW_OFFSETS:
        bar = ROM if off in ROM_OFFSETS else (off - 0x10) // 4
        below = regions.get(bar - 1) if bar != ROM else None
        address = None
        if bridge and off >= 0x18:
            value, why = bridge_readback(off, data)
            why = f'bridge {why}'
        elif bar in regions:
            region = regions[bar]
            value, why = readback(bar, region), describe(bar, region)
            if region.address is not None:
                address = region.address & 0xFFFFFFFF
        elif below and below.mem64:
            # The upper dword of a 64-bit BAR: the tool sizes it as a BAR of
            # its own. Below 4 GB of size all its bits take the ones; it reads
            # back FFFFFFFF, whose bit 0 makes an I/O window of 4 ports at
            # the upper half of the address.
            value = -below.size >> 32 & 0xFFFFFFFF
            why = f'upper half of 64-bit BAR {bar - 1}'
            if below.address is not None:
                address = below.address >> 32 & 0xFFFFFFFC
        else:
            value, why = 0, 'nothing decoded'
        out.append((off, window_line(off, dword(data, off), value),
                    f'{why}: reads back {value:08X}', address))
    return out


def whole_scan_order(functions, secondary):
    """The functions a whole-machine scan (/A) lists, in its order: on each
    bus from 0 its devices and their functions in turn, each bridge
    followed to its secondary bus (SECONDARY: {(bus, dev, fn): bus}) right
    after its own line, where that bus is above the bridge's and new.
    FUNCTIONS: every (bus, dev, fn) the reader knows of."""
    order, scanned = [], set()

    def scan(bus):
        scanned.add(bus)
        for loc in sorted(f for f in functions if f[0] == bus):
            order.append(loc)
            below = secondary.get(loc)
            if below is not None and below > bus and below not in scanned:
                scan(below)
    scan(0)
    return order
