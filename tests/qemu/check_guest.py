#!/usr/bin/env python3
"""QEMU test of the hardware build of zobrix.

Boots a guest PC with guest.sh, which runs zobrix in every command form
there, and checks every figure zobrix printed against two independent
readers of the same devices: the guest's kernel (sysfs `config` and
`resource`, /proc/ioports) and pciutils (`lspci -A intel-conf1 -xxx`,
which drives ports 0xCF8/0xCFC itself).

  check_guest.py --zobrix FILE [--keep DIR] MACHINE    boot and check
  check_guest.py --replay FRAMES MACHINE               check saved output

--keep DIR leaves the console log and the frames there. Exit status: 0 all
checks pass, 1 a check fails, 77 skipped (packages missing, not root).
"""
import argparse
import re
import sys
from collections import namedtuple

from frames import DUMP_ROW, boot, ensure_packages, parse_frames, parse_lspci_hex, parse_run

BANNER = [
    '',
    'ZOBRIX (V1.00)',
    '',
    '  ZOBRIX         -> List Memory and IO space of all cards',
    '  ZOBRIX n r     -> Display value of register r of card n',
    '  ZOBRIX n r d   -> Write value d to register r of card n',
    '',
]
WINDOW_LINE = re.compile(r' {12}-->>( {4}I/O| MEMORY| {3}BIOS) '
                         r'BASE=([0-9A-F]{8}) SIZE=([0-9A-F]{8})$')

# The registers the window listing sizes, in its order.
WINDOW_OFFSETS = [0x10, 0x14, 0x18, 0x1C, 0x20, 0x24, 0x30]

# Kernel resource flags (include/linux/ioport.h).
IORESOURCE_IO = 0x100
IORESOURCE_MEM_64 = 0x100000
IORESOURCE_PREFETCH = 0x2000
IORESOURCE_ROM_SHADOW = 0x2  # a ROM resource that is the legacy copy at 0xC0000

# Runs that complete a scan: banner, usage and card lines, exit status 0.
SCAN_RUNS = ['windows', 'header', 'full', 'card-full', 'nrd-write', 'nrd-restore']

Config = namedtuple('Config', 'md5 length data')
Window = namedtuple('Window', 'label base size')


def dword(data, off):
    return int.from_bytes(data[off:off + 4], 'little')


def parse_snapshot(text):
    """bdf -> Config from the guest's `snapshot` output."""
    configs, bdf = {}, None
    for line in text.splitlines():
        if line.startswith('dev '):
            bdf, md5, length = line.split()[1:]
            configs[bdf] = Config(md5, int(length), bytearray())
        elif line.strip():
            configs[bdf].data.extend(int(b, 16) for b in line.split())
    return configs


def parse_resources(text):
    """bdf -> list of (start, end, flags), one per line of sysfs `resource`."""
    res, bdf = {}, None
    for line in text.splitlines():
        if line.startswith('dev '):
            bdf = line.split()[1]
            res[bdf] = []
        elif line.strip():
            res[bdf].append(tuple(int(v, 16) for v in line.split()))
    return res


def parse_probe(text):
    """bdf -> {offset: (saved, read-back)} from the guest's kernel sizing."""
    rows = {}
    for line in text.splitlines():
        bdf, kind, *values = line.split()
        rows.setdefault(bdf, {})[kind] = [int(v, 16) for v in values]
    return {bdf: dict(zip(WINDOW_OFFSETS, zip(r['saved'], r['readback'])))
            for bdf, r in rows.items()}


def parse_lspci_text(text):
    """'bb:dd.f' -> the device's block of `lspci -vv` text."""
    return {block.split()[0]: block for block in text.split('\n\n') if block.strip()}


def parse_ioports(text):
    """(start, end, owner) for every range of /proc/ioports."""
    ranges = []
    for line in text.splitlines():
        m = re.match(r'\s*([0-9a-f]+)-([0-9a-f]+) : (.*)$', line)
        if m:
            ranges.append((int(m.group(1), 16), int(m.group(2), 16), m.group(3)))
    return ranges


def window_line(off, saved, readback):
    """The window line the tool's sizing arithmetic gives for one register:
    the class by bit 0 of the read-back (always BIOS at 0x30), base from the
    saved value, size from the complement of the read-back; I/O sizes count
    the low 16 bits only. None for a read-back of 0."""
    if readback == 0:
        return None
    complement = ~readback & 0xFFFFFFFF
    if off != 0x30 and readback & 1:
        return Window('I/O', saved & 0xFFFFFFFC, (complement & 0xFFFC) + 4)
    label = 'BIOS' if off == 0x30 else 'MEMORY'
    return Window(label, saved & 0xFFFFFFF0, ((complement & 0xFFFFFFF0) + 0x10) & 0xFFFFFFFF)


def fmt(w):
    return 'none' if w is None else f'{w.label} BASE={w.base:08X} SIZE={w.size:08X}'


def window_lines(card):
    """The Windows a card's lines of the window listing show; None if a
    line is no window line."""
    got = [WINDOW_LINE.match(line) for line in card.body]
    if None in got:
        return None
    return [Window(m.group(1).strip(), int(m.group(2), 16), int(m.group(3), 16)) for m in got]


class Guest:
    """Everything one guest run produced, parsed."""

    def __init__(self, machine, frames):
        self.machine = machine
        self.frames = frames
        missing = [n for n in ['params', 'lspci', 'resources', 'ioports', 'probe', 'conf1']
                   + SCAN_RUNS if n not in frames]
        if missing:
            raise SystemExit(f'guest output lacks the frames {missing}')
        p = frames['params'].out.split()
        self.pick_card, self.pick_bdf = int(p[1], 16), p[3]
        self.old, self.new = int(p[5], 16), int(p[7], 16)
        self.resources = parse_resources(frames['resources'].out)
        self.probe = parse_probe(frames['probe'].out)
        self.conf1 = parse_lspci_hex(frames['conf1'].out)
        self.lspci = parse_lspci_text(frames['lspci'].out)
        self.ioports = parse_ioports(frames['ioports'].out)
        self.before = self.snapshot('config-before')
        # bus 0, function 0, in slot order: what mechanism #1 must find
        self.bus0 = sorted((b for b in self.before if re.fullmatch(r'0000:00:[0-9a-f]{2}\.0', b)),
                           key=lambda b: int(b[8:10], 16))

    def snapshot(self, name):
        return parse_snapshot(self.frames[name].out)

    def run(self, name):
        return parse_run(self.frames[name])


def mech1(cards):
    return [c for c in cards if c.method == 1]


def mech2(cards):
    return [c for c in cards if c.method == 2]


def bdf_of(card):
    return f'0000:00:{card.dev:02x}.0'


def compare_configs(a, b, what):
    """Problems where two snapshots of every function's configuration differ."""
    problems = []
    for bdf in sorted(set(a) | set(b)):
        if bdf not in a or bdf not in b:
            problems.append(f'{what}: {bdf} present in one snapshot only')
        elif a[bdf] != b[bdf]:
            diff = [f'{i:02X}: {x:02x}->{y:02x}' for i, (x, y) in
                    enumerate(zip(a[bdf].data, b[bdf].data)) if x != y]
            problems.append(f'{what}: {bdf} changed ' + (', '.join(diff) or 'above offset 0xFF'))
    return problems


# --- the checks; each returns (problems, notes) ---

def check_mix(g):
    """0 device mix: the guest has the devices it was booted with (lspci)."""
    dev = g.lspci
    bus0 = {b: t for b, t in dev.items() if b.startswith('00:')}
    problems = []

    def want(ok, what):
        if not ok:
            problems.append(f'no {what}')
    if g.machine == 'pc':
        want('[8086:1237]' in dev.get('00:00.0', ''), 'i440FX host bridge at 00:00.0')
        want('[8086:7000]' in dev.get('00:01.0', ''), 'PIIX3 ISA bridge at 00:01.0')
        want(any('VGA' in t and 'Expansion ROM' in t for t in bus0.values()), 'VGA with a ROM')
        want(sum('[8086:100e]' in t for b, t in bus0.items() if b.endswith('.0')) == 2,
             'two e1000 cards on bus 0')
    else:
        want('[8086:29c0]' in dev.get('00:00.0', ''), 'Q35 host bridge at 00:00.0')
        want(any('PCI bridge' in t for t in bus0.values()), 'PCI-to-PCI bridge on bus 0')
        want(any(re.search(r'Region \d: Memory at .*\(64-bit, prefetchable\)', t)
                 for t in bus0.values()), '64-bit prefetchable memory BAR on bus 0')
        want(any('I/O ports at' in t for b, t in bus0.items() if b.endswith('.0')),
             'I/O BAR on a bus-0 function 0')
        want(any(re.search(r'Expansion ROM at (?!000c0000)', t) for t in bus0.values()),
             'expansion ROM BAR on bus 0')
        want('00:11.0' in dev, 'device in slot 0x11')
    return problems, []


def hexpairs(pairs):
    return ' '.join(f'{d:02X}:{i:08X}' for d, i in pairs)


def check_card_lines(g):
    """1 card lines: mechanism #1 finds the devices sysfs has.

    The bus-0 function-0 devices with their IDs, in slot order, numbered
    from 1; every scan prints banner and usage first and exits 0."""
    expected = [(int(b[8:10], 16), dword(g.before[b].data, 0)) for b in g.bus0]
    problems = []
    for name in SCAN_RUNS:
        frame = g.frames[name]
        head, cards = g.run(name)
        if frame.rc != 0 or frame.err:
            problems.append(f'{name}: exit status {frame.rc}, stderr {frame.err!r}')
        if head != BANNER:
            problems.append(f'{name}: banner and usage read {head}')
        got = [(c.dev, c.id) for c in mech1(cards)]
        if got != expected:
            problems.append(f'{name}: mechanism #1 cards (DEV, ID) {hexpairs(got)}, '
                            f'sysfs has {hexpairs(expected)}')
        if [c.num for c in mech1(cards)] != list(range(1, len(got) + 1)) or \
                any(c.bus for c in cards):
            problems.append(f'{name}: card numbers or bus wrong')
    notes = [f'{b}  ID={i:08X}' for b, (_, i) in zip(g.bus0, expected)]
    return problems, notes


def dump_problems(name, card, rows, data, witness):
    """Problems of one card's dump against the configuration bytes."""
    parsed = [DUMP_ROW.match(line) for line in card.body]
    if None in parsed:
        return [f'{name}: card {card.num}: not a dump row in {card.body}']
    got = [(int(m.group(1), 16), int(m.group(2), 16)) for m in parsed]
    want = [(off, dword(data, off)) for off in range(0, rows * 4, 4)]
    if got != want:
        bad = [f'{o:02X}={v:08X} (want {w:08X})' for (o, v), (_, w) in zip(got, want) if v != w]
        return [f'{name}: card {card.num} differs from {witness}: '
                f'{len(got)} rows, {", ".join(bad[:8])}']
    return []


def check_dumps(g):
    """2 dumps: every dword as sysfs and lspci -A intel-conf1 read it.

    FFFF (16 rows per card), FFFE (64 rows) and `n FFFE` (the one card)."""
    sysfs = g.snapshot('config-after-windows')
    problems = []
    for name, rows, selected in [('header', 16, None), ('full', 64, None),
                                 ('card-full', 64, g.pick_card)]:
        for card in g.run(name)[1]:
            want_rows = rows if selected in (None, card.num) else 0
            if card.method == 2:
                # Mechanism #2 reaches no configuration space here (check 6):
                # the rows must be there, their values are what the ports held.
                offs = [DUMP_ROW.match(line) and int(DUMP_ROW.match(line).group(1), 16)
                        for line in card.body]
                if offs != list(range(0, want_rows * 4, 4)):
                    problems.append(f'{name}: mechanism #2 card {card.num}: rows {card.body}')
                continue
            if want_rows == 0:
                if card.body:
                    problems.append(f'{name}: card {card.num} not selected but shows {card.body}')
                continue
            bdf = bdf_of(card)
            problems += dump_problems(name, card, rows, sysfs[bdf].data, 'sysfs')
            problems += dump_problems(name, card, rows, g.conf1[bdf[5:]], 'lspci intel-conf1')
    return problems, []


def expected_windows(g, bdf):
    """[(offset, expected line, why)] for the window listing of one device,
    from what the kernel knows of it. Where the tool's arithmetic and the
    truth part, the expected line follows the tool's rules and `why` says so."""
    data = g.before[bdf].data
    res = g.resources[bdf]
    bridge = data[0x0E] & 0x7F == 1
    out = []
    for off in WINDOW_OFFSETS:
        if off == 0x30:
            if bridge:
                out.append((off,) + bridge_register(off, data))
                continue
            start, end, flags = res[6]
            if flags & IORESOURCE_ROM_SHADOW:
                # The kernel's ROM resource of the boot VGA card is the copy
                # the BIOS shadowed at 0xC0000 (128K), not the ROM register;
                # the kernel's independent sizing through sysfs stands in.
                line = window_line(off, *g.probe[bdf][off])
                out.append((off, line, 'ROM shadowed at C0000: kernel sizing via sysfs'))
            elif flags:
                # The saved value may have the enable bit set; the base
                # mask clears bits 0-3 only, the address is aligned anyway.
                out.append((off, Window('BIOS', start, end - start + 1), 'kernel ROM'))
            else:
                out.append((off, None, 'no ROM'))
            continue
        bar = (off - 0x10) // 4
        if bridge and bar > 1:
            out.append((off,) + bridge_register(off, data))
            continue
        start, end, flags = res[bar]
        below = res[bar - 1] if bar > 0 else (0, 0, 0)
        if below[2] & IORESOURCE_MEM_64 and below[1] - below[0] < 1 << 32:
            # The upper dword of a 64-bit BAR: the tool sizes it as a BAR of
            # its own. All 32 bits take the all-ones write (the BAR is below
            # 4 GB in size), so it reads back FFFFFFFF, whose bit 0 makes an
            # I/O window of 4 ports at the upper half of the address.
            out.append((off, Window('I/O', (below[0] >> 32) & 0xFFFFFFFC, 4),
                        f'upper half of 64-bit BAR {bar - 1}: reads back FFFFFFFF'))
        elif flags:
            label = 'I/O' if flags & IORESOURCE_IO else 'MEMORY'
            kind = 'I/O' if label == 'I/O' else \
                ('64-bit' if flags & IORESOURCE_MEM_64 else '32-bit') + \
                (' prefetchable' if flags & IORESOURCE_PREFETCH else '')
            out.append((off, Window(label, start & 0xFFFFFFFF, end - start + 1),
                        f'kernel BAR {bar} ({kind})'))
        else:
            out.append((off, None, f'BAR {bar} not implemented'))
    return out


def bridge_register(off, data):
    """(expected line, why) for a PCI-to-PCI bridge's register at 0x18-0x24
    or 0x30, which the tool sizes as if it were a BAR. The read-back follows
    from the bridge's register layout; the line from the tool's rules.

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
        readback, why = 0xFFFFFFFF, 'bus numbers: all ones'
    elif off == 0x1C:
        # I/O base and limit keep their addressing nibble; the secondary
        # status error bits clear when written with ones (mask F900) and
        # its capability bits stay; the line's class follows the I/O type
        status = (saved >> 16) & ~0xF900
        readback = status << 16 | (0xF0 | io_type) << 8 | (0xF0 | io_type)
        why = 'I/O base/limit and secondary status'
    elif off == 0x20:
        # memory base and limit: address bits 31-20 only, low nibbles 0
        readback, why = 0xFFF0FFF0, 'memory base/limit: 1 MB granules'
    elif off == 0x24:
        # prefetchable base and limit keep their type nibble; with a 64-bit
        # window bit 0 is set and the tool calls it an I/O window
        readback = (0xFFF0 | pref_type) * 0x10001
        why = 'prefetchable base/limit'
    else:
        # 0x30: upper 16 bits of I/O base and limit, writable only with a
        # 32-bit I/O window. The bridge's ROM register is at 0x38, which
        # the tool never sizes.
        readback = 0xFFFFFFFF if io_type == 1 else 0
        why = 'I/O base/limit upper 16 bits (bridge ROM is at 38)'
    return window_line(off, saved, readback), f'bridge {why}: reads back {readback:08X}'


def check_windows(g):
    """3 window listing: the sizes the kernel found, or the rules' value.

    Every line is what the tool's sizing rules give for the read-back the
    kernel sees, and every real window has the size the kernel found (sysfs
    `resource`, end - start + 1); expected_windows says where they part."""
    problems, notes = [], []
    for card in mech1(g.run('windows')[1]):
        bdf = bdf_of(card)
        got = window_lines(card)
        if got is None:
            problems.append(f'card {card.num}: not a window line in {card.body}')
            continue
        # The same registers sized once more by the kernel through sysfs:
        # the tool's arithmetic applied to its read-backs.
        by_rules = [w for w in (window_line(off, *g.probe[bdf][off]) for off in WINDOW_OFFSETS) if w]
        if got != by_rules:
            problems.append(f'card {card.num} ({bdf}): {[fmt(w) for w in got]}, the sizing '
                            f'rules on the kernel\'s read-backs give {[fmt(w) for w in by_rules]}')
        expected = expected_windows(g, bdf)
        want = [w for _, w, _ in expected if w]
        if got != want:
            problems.append(f'card {card.num} ({bdf}): {[fmt(w) for w in got]}, '
                            f'expected {[fmt(w) for w in want]}')
        notes.append(f'CARD #{card.num} {bdf}')
        for off, w, why in expected:
            if w:
                notes.append(f'  {off:02X}  {fmt(w):40s}  {why}')
    return problems, notes


def check_restored(g):
    """4 nothing lost: the window listing leaves all configuration as it was.

    Every function's whole configuration space, byte for byte (sysfs)."""
    return compare_configs(g.before, g.snapshot('config-after-windows'), 'window listing'), []


def check_write(g):
    """5 n r d: the interrupt line written and put back, as sysfs sees it.

    The register lines show the old and the new value, sysfs the new one
    and nothing else changed; the second write restores the old one."""
    problems = []
    after_windows = g.snapshot('config-after-windows')
    for name, first, second, snap in [('nrd-write', g.old, g.new, 'config-nrd-written'),
                                      ('nrd-restore', g.new, g.old, 'config-nrd-restored')]:
        cards = g.run(name)[1]
        for card in cards:
            want = [] if card.num != g.pick_card else [
                '', f'       >>>> Reg 3C = {first:08X}', '',
                '       >>>> Writing Reg', f'       >>>> Reg 3C = {second:08X}']
            if card.body != want:
                problems.append(f'{name}: card {card.num} shows {card.body}, want {want}')
        if bdf_of(next(c for c in cards if c.num == g.pick_card)) != g.pick_bdf:
            problems.append(f'{name}: card {g.pick_card} is not {g.pick_bdf}')
        config = g.snapshot(snap)
        if dword(config[g.pick_bdf].data, 0x3C) != second:
            problems.append(f'{snap}: sysfs reads {dword(config[g.pick_bdf].data, 0x3C):08X} '
                            f'at 3C, want {second:08X}')
        # nothing but that register changed
        problems += compare_configs({b: c for b, c in after_windows.items() if b != g.pick_bdf},
                                    {b: c for b, c in config.items() if b != g.pick_bdf}, name)
        picked_now = bytearray(config[g.pick_bdf].data)
        picked_now[0x3C] = after_windows[g.pick_bdf].data[0x3C]
        if picked_now != after_windows[g.pick_bdf].data:
            problems.append(f'{name}: more than the interrupt line of {g.pick_bdf} changed')
    problems += compare_configs(after_windows, g.snapshot('config-nrd-restored'), 'after restore')
    return problems, [f'card {g.pick_card:X} = {g.pick_bdf}: 3C {g.old:08X} -> {g.new:08X} -> back']


def check_mechanism2(g):
    """6 mechanism #2: scanned, numbered on; QEMU has only plain ports there.

    QEMU's i440FX and Q35 do not implement mechanism #2: ports
    C000-CFFF stay ordinary I/O ports, so each device number reads its
    identification dword from whatever answers at C000 + dev*100 .. +3,
    and all ones where nothing does. The tool must still scan it: its card
    lines follow those of mechanism #1, numbered on, and a card shows up
    exactly where a device's I/O BAR (/proc/ioports) covers those ports."""
    problems, notes = [], []
    owners = [(s, e, o) for s, e, o in g.ioports
              if re.fullmatch(r'[0-9a-f]{4}:[0-9a-f]{2}:[0-9a-f]{2}\.[0-7]', o)]

    def owner(dev):
        ports = range(0xC000 + dev * 0x100, 0xC000 + dev * 0x100 + 4)
        return next((f'{o} I/O {s:04x}-{e:04x}' for s, e, o in owners
                     if any(s <= p <= e for p in ports)), None)
    expected = [d for d in range(16) if owner(d)]
    for name in SCAN_RUNS:
        cards = g.run(name)[1]
        first = len(mech1(cards)) + 1
        two = mech2(cards)
        if cards[len(mech1(cards)):] != two:
            problems.append(f'{name}: mechanism #2 cards do not follow mechanism #1')
        if [c.num for c in two] != list(range(first, first + len(two))):
            problems.append(f'{name}: mechanism #2 card numbers {[c.num for c in two]}')
        if [c.dev for c in two] != expected:
            problems.append(f'{name}: mechanism #2 devices {[c.dev for c in two]}, '
                            f'I/O BARs cover the ports of {expected}')
    for c in mech2(g.run('windows')[1]):
        notes.append(f'CARD #{c.num} METHOD=2 DEV={c.dev:02X} ID={c.id:08X}: ports '
                     f'{0xC000 + c.dev * 0x100:04X}-{0xC003 + c.dev * 0x100:04X} '
                     f'belong to {owner(c.dev)}; window lines {c.body}')
    return problems, notes


def check_unprivileged(g):
    """7 without rights: as user nobody, exit 1 with a message, nothing changed.

    No card line either: the scan needs the ports."""
    f = g.frames['nobody']
    problems = []
    if f.rc != 1 or not f.err.strip() or 'CARD #' in f.out:
        problems.append(f'exit status {f.rc}, stderr {f.err!r}, stdout {f.out!r}')
    problems += compare_configs(g.snapshot('config-nrd-restored'), g.snapshot('config-nobody'),
                                'run as nobody')
    return problems, [f'stderr: {f.err.strip()}']


def check_refused(g):
    """8 refused arguments: exit 2, one stderr line, nothing changed.

    An offset above FC (3 100; 1 83C 5A) and an argument with no number
    (xyz): banner and usage, one line on stderr quoting the argument. 1 83C
    5A, were it not refused, would write the interrupt line of device 1
    through the device field of CONFIG_ADDRESS."""
    problems, notes = [], []
    previous = 'config-nobody'
    for name, arg in [('refuse-offset', '100'), ('refuse-word', 'xyz'), ('refuse-write', '83C')]:
        f = g.frames[name]
        err = f.err.splitlines()
        if f.rc != 2 or f.out.splitlines() != BANNER or len(err) != 1 or arg not in err[0]:
            problems.append(f'{name}: exit status {f.rc}, stdout {f.out!r}, stderr {f.err!r}')
        problems += compare_configs(g.snapshot(previous), g.snapshot('config-' + name), name)
        previous = 'config-' + name
        notes.append(f'{name}: {f.err.strip()}')
    return problems, notes


CHECKS = [check_mix, check_card_lines, check_dumps, check_windows, check_restored,
          check_write, check_mechanism2, check_unprivileged, check_refused]


def run_checks(machine, checks, subject):
    """Runs each check on what a machine's boot produced and prints its
    verdict (the first line of its docstring), problems and notes.
    Returns the exit status: 1 when a check fails."""
    failed = 0
    for check in checks:
        try:
            problems, notes = check(subject)
        except (KeyError, IndexError, StopIteration, ValueError) as e:
            # a card where the guest has no device, a missing row, ...
            problems, notes = [f'cannot compare: {type(e).__name__} {e}'], []
        title = check.__doc__.split('\n')[0]
        print(f'[{"FAIL" if problems else "PASS"}] {machine}: {title}')
        for line in problems:
            print(f'    !! {line}')
        for line in notes:
            print(f'       {line}')
        failed += bool(problems)
    print(f'{machine}: {len(checks) - failed} of {len(checks)} checks pass')
    return 1 if failed else 0


def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    ap.add_argument('machine', choices=['pc', 'q35'])
    ap.add_argument('--zobrix', help='the statically linked hardware build')
    ap.add_argument('--keep', help='directory for the console log and the frames')
    ap.add_argument('--replay', help='check this saved guest.sh output instead of booting')
    args = ap.parse_args()
    if args.replay:
        with open(args.replay, errors='replace') as f:
            text = f.read()
    else:
        if not args.zobrix:
            ap.error('--zobrix is needed to boot a guest')
        ensure_packages()
        text = boot(args.machine, ['checks'], args.zobrix, args.keep)
    return run_checks(args.machine, CHECKS, Guest(args.machine, parse_frames(text)))


if __name__ == '__main__':
    sys.exit(main())
