#!/usr/bin/env python3
"""Captures of real PCs run in zobrix-sim as the PCs would run zobrix.

For every capture given, read here from lspci's own text and not through
the simulator's loader:
- zobrix-sim loads it (exit status 0) and finds a card for each device on
  bus 0 at function 0 of domain 0000 whose ID does not read all ones;
- FFFE dumps each card's 256 bytes as the capture's hex rows give them;
- the window listing shows each window that a Region or Expansion ROM line
  sizes, with its class, the base its register holds and its size, and no
  line for a base address register or ROM register that the capture shows
  empty or only [virtual] (or, for the ROM, at another address than its
  register's: the BIOS's copy); every other register the listing sizes shows
  what the PCI and PC Card standards make it read back (a PCI-to-PCI
  bridge's own registers may show one line, whose base they hold).

usage: lspci_captures.py SIM CAPTURE...
"""
import os
import re
import sys

from harness.sim import sim_run
from harness.tool import dump_bytes, parse_run, window_line, window_lines

DEVICE = re.compile(r'(?:([0-9a-f]{4,8}):)?([0-9a-f]{2}):([0-9a-f]{2})\.([0-7]) ')
ROW = re.compile(r'([0-9a-f]{2}):((?: [0-9a-f]{2}){1,16})$')
SIZE = re.compile(r'\[size=([0-9a-f]+)([KMGT]?)\]')
REGION = re.compile(r'Region ([0-5]):')
UNNAMED = re.compile(r'(Memory|I/O ports) at (\S+)')
ROM_REG = 0x30
BAR_REGS = list(range(0x10, 0x28, 4))
# Base address registers per header layout: plain, PCI-to-PCI, CardBus.
BARS = {0: 6, 1: 2, 2: 1}


class Device:
    def __init__(self, loc):
        self.loc = loc
        self.config = bytearray(256)
        self.has_rows = False
        self.indent = None
        self.sizes = {}  # window (0-5, 'rom') -> size, or None where [virtual]
        self.unnamed = []  # (is_io, address or None, size) of lspci -v lines
        self.rom_at = None  # the address the Expansion ROM line gives

    def dword(self, off):
        return int.from_bytes(self.config[off:off + 4], 'little')


def size_of(text):
    """The size of a [size=S] as any pciutils writes it, or 0."""
    m = SIZE.search(text)
    if not m:
        return 0
    digits, unit = m.groups()
    hex_digits = not unit and (len(digits) >= 8 or not digits.isdigit())
    return int(digits, 16 if hex_digits else 10) << (10 * ' KMGT'.index(unit or ' '))


def parse_capture(path):
    devices, cur = [], None
    with open(path, errors='replace') as f:
        for line in f:
            line = line.rstrip('\r\n')
            m = DEVICE.match(line)
            if m:
                dom, bus, dev, fn = m.groups()
                cur = Device((int(dom or '0', 16), int(bus, 16), int(dev, 16), int(fn)))
                devices.append(cur)
                continue
            if cur is None:
                continue
            m = ROW.match(line)
            if m:
                off = int(m.group(1), 16)
                data = bytes.fromhex(m.group(2))
                cur.config[off:off + len(data)] = data
                cur.has_rows = True
            elif line[:1] in (' ', '\t'):
                parse_info(cur, line)
    return [d for d in devices if d.has_rows]


def parse_info(dev, line):
    text = line.lstrip(' \t')
    indent = len(line) - len(text)
    if dev.indent is None:
        dev.indent = indent
    if indent != dev.indent:
        return  # a capability's own lines
    size = None if '[virtual]' in text else size_of(text)
    text = text.removeprefix('[virtual] ')
    m = REGION.match(text)
    if m:
        dev.sizes[int(m.group(1))] = size
    elif text.startswith('Expansion ROM at'):
        dev.sizes['rom'] = size
        at = text.split()[3]
        dev.rom_at = int(at, 16) if re.fullmatch(r'[0-9a-f]+', at) else None
    else:
        m = UNNAMED.match(text)
        if m:
            addr = int(m.group(2), 16) if re.fullmatch(r'[0-9a-f]+', m.group(2)) else None
            dev.unnamed.append((m.group(1) == 'I/O ports', addr, size))


def bar(dev, i, bars):
    """(is_io, address, is64) of base address register i."""
    val = dev.dword(0x10 + 4 * i)
    if val & 1:
        return True, val & ~3, False
    is64 = (val & 6) == 4 and i + 1 < bars
    upper = dev.dword(0x14 + 4 * i) if is64 else 0
    return False, (upper << 32) | (val & ~0xF), is64


def place_unnamed(dev, bars):
    """lspci -v names no register: its lines come in register order, each
    on the next register of its kind holding its address."""
    nxt = 0
    for is_io, addr, size in dev.unnamed:
        i = nxt
        while i < bars:
            io, a, is64 = bar(dev, i, bars)
            if io == is_io and (addr is None or a == addr):
                dev.sizes[i] = size
                nxt = i + 1 + is64
                break
            i += 1 + is64


def sized(size):
    return bool(size) and size & (size - 1) == 0


def readbacks(dev):
    """register -> what it reads after all ones were written, by the PCI
    and PC Card standards, or 'any' where a PCI-to-PCI bridge's own
    register stands.  A register with an address and no size (or a size no
    register decodes) is taken as read-only, as zobrix-machine(5) says."""
    layout = dev.config[0x0E] & 0x7F
    bars = BARS.get(layout, 0)
    place_unnamed(dev, bars)
    back = {reg: dev.dword(reg) for reg in BAR_REGS + [ROM_REG]}  # read-only
    if layout == 1:
        back.update({reg: 'any' for reg in BAR_REGS[2:] + [ROM_REG]})
    if layout == 2:
        cardbus_readbacks(dev, back)
    i = 0
    while i < bars:
        reg, size = 0x10 + 4 * i, dev.sizes.get(i)
        io, _, is64 = bar(dev, i, bars)
        if sized(size):
            back[reg] = (~(size - 1) & (0xFFFFFFFC if io else 0xFFFFFFF0)) | (back[reg] & (3 if io else 0xF))
            if is64:
                back[reg + 4] = (~(size - 1) >> 32) & 0xFFFFFFFF
        i += 1 + is64
    # A ROM line elsewhere than the register (the BIOS's copy) sizes nothing.
    rom_copy = dev.rom_at is not None and dev.rom_at != dev.dword(ROM_REG) & 0xFFFFF800
    if layout == 0 and sized(dev.sizes.get('rom')) and not rom_copy:
        back[ROM_REG] = (~(dev.sizes['rom'] - 1) & 0xFFFFF800) | 1
    return back


def cardbus_readbacks(dev, back):
    """0x14 (capability pointer, secondary status) ignores writes; 0x18
    (bus numbers, CardBus latency timer) takes all; the memory bases and
    limits at 0x1C-0x24 decode from bit 12; I/O limit 0 at 0x30 from bit 2,
    through bit 31 where bits 1-0 of I/O base 0 say 32-bit, else bit 15."""
    back[0x18] = 0xFFFFFFFF
    for reg in (0x1C, 0x20, 0x24):
        back[reg] = 0xFFFFF000
    io_bits = 0xFFFFFFFC if dev.config[0x2C] & 3 == 1 else 0x0000FFFC
    back[ROM_REG] = io_bits | (dev.dword(ROM_REG) & ~io_bits & 3)


def align(lines, regs, expect, data):
    """True if the window lines can be laid on the registers in order; a
    register of 'any' shows one line whose base it holds, or none."""
    if not regs:
        return not lines
    reg, rest = regs[0], regs[1:]
    want = expect[reg]
    if want is None:
        return align(lines, rest, expect, data)
    if want == 'any':
        if lines and lines[0][1] in (data[reg] & 0xFFFFFFFC, data[reg] & 0xFFFFFFF0) and \
                align(lines[1:], rest, expect, data):
            return True
        return align(lines, rest, expect, data)
    return bool(lines) and lines[0] == want and align(lines[1:], rest, expect, data)


def show(window):
    return window if window in (None, 'any') else f'{window[0]} BASE={window[1]:08X} SIZE={window[2]:08X}'


def check_capture(sim, path):
    devices = parse_capture(path)
    scanned = {d.loc[2]: d for d in devices
               if d.loc[:2] == (0, 0) and d.loc[3] == 0 and d.dword(0) != 0xFFFFFFFF}
    failures = []
    listing, dump = sim_run(sim, path, []), sim_run(sim, path, ['FFFE'])
    if listing.rc or dump.rc:
        return [f'zobrix-sim exit {listing.rc}/{dump.rc}: {listing.err}']
    cards = parse_run(listing.out)[1]
    if [(c.method, c.dev, c.id) for c in cards] != [(1, dev, scanned[dev].dword(0)) for dev in sorted(scanned)]:
        failures.append(f'cards {[(c.dev, hex(c.id)) for c in cards]}, capture {sorted(scanned)}')
    for card in parse_run(dump.out)[1]:
        if card.dev in scanned and dump_bytes(card) != bytes(scanned[card.dev].config):
            failures.append(f'device {card.dev:02x}: FFFE shows other bytes than the capture')
    for card in cards:
        dev = scanned.get(card.dev)
        if dev is None:
            continue
        lines = window_lines(card) or []
        data = {reg: dev.dword(reg) for reg in BAR_REGS + [ROM_REG]}
        expect = {reg: val if val == 'any' else window_line(reg, data[reg], val)
                  for reg, val in readbacks(dev).items()}
        if len(lines) != len(card.body) or not align(lines, sorted(expect), expect, data):
            shown = '\n    '.join(card.body)
            wanted = '\n    '.join(f'{r:02X}: {show(w)}' for r, w in sorted(expect.items()))
            failures.append(f'device {card.dev:02x}: window lines\n    {shown}\n  expected, by register:\n    {wanted}')
    return failures


def main():
    sim, captures = sys.argv[1], sys.argv[2:]
    failed = 0
    for path in captures:
        failures = check_capture(sim, path)
        name = os.path.basename(path)
        print(f'ok: {name}' if not failures else f'FAIL: {name}')
        for f in failures:
            print('  ' + f)
        failed += bool(failures)
    print(f'{len(captures) - failed} passed, {failed} failed')
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
