#!/usr/bin/env python3
"""QEMU test of the hardware build of zobrix.

Runs zobrix in every command form (GUEST_JOB) in a guest PC, the part
`guest` of the machine's shared boot (linux_guest.py), and checks every
figure zobrix printed against two independent readers of the same
devices: the guest's kernel (sysfs `config` and `resource`,
/proc/ioports) and pciutils (`lspci -A intel-conf1 -xxx`, which drives
ports 0xCF8/0xCFC itself). QEMU's own device list (QMP) picks the card
`n 3C d` writes, as in the other harnesses.

  check_guest.py --sim FILE --capture FILE --keep DIR MACHINE

DIR is the folder where linux_guest.py kept the shared boot's output. The
capture is machines/qemu-MACHINE.pci, the lspci text of the same guest
(scripts/capture.py); zobrix's report must load into its machine.

Exit status: 0 all checks pass, 1 a check fails, 77 skipped (the shared
boot did not run: packages missing, not root).
"""
import re
import shlex
import sys
import tempfile

from harness.checks import (NEW_LINE, line_written, mech2_notes, refused_problems, run_checks,
                            scan_problems, selected_problems, window_problems)
from harness.guest import shared_frames
from harness.lspci import location, parse_lspci_hex
from harness.options import command_line
from harness.pci import expected_windows
from harness.reports import report_problems
from harness.sysfs import SYSFS_JOB, compare_configs, kernel_regions, parse_resources, parse_snapshot
from harness.tool import (FULL_ROWS, HEADER_ROWS, WINDOW_OFFSETS, dump_rows, dword, fmt,
                          mech1, mech2_owners, parse_run, refused_cases, rows_of,
                          window_line, window_lines)

# Runs that complete a scan: banner, usage and card lines, exit status 0.
SCAN_RUNS = ['windows', 'header', 'full', 'card-full', 'nrd-write', 'nrd-restore']

# What the guest runs: the tool in every command form, and what the kernel
# and pciutils read of the same devices around those runs. The shared
# boot's prelude sets card, the card `n 3C d` writes, pick, its device,
# and old, its interrupt line register; the refused command lines follow.
GUEST_JOB = SYSFS_JOB + r'''
# bus0: the function-0 devices of bus 0, in slot order
bus0() { ls -d $SYS/0000:00:*.0; }

# probe: sizes the registers at 0x10-0x24 and 0x30 of every bus-0
# function-0 device through the kernel, as the window listing does
# through the ports: all ones, read back, saved value back
probe() {
    for d in $(bus0); do
        bdf=${d##*/}
        saved=$(setpci -s $bdf 10.L 14.L 18.L 1c.L 20.L 24.L 30.L)
        ops=
        set -- $saved
        for off in 10 14 18 1c 20 24 30; do
            ops="$ops $off.L=ffffffff $off.L $off.L=$1"
            shift
        done
        echo $bdf saved $saved
        echo $bdf readback $(setpci -s $bdf $ops)
    done
}

frame params echo card $card dev ${pick##*/} old $old
frame lspci lspci -nn -vv
frame resources resources
frame ioports cat /proc/ioports
frame probe probe
frame config-before snapshot
frame windows zobrix
frame config-after-windows snapshot
frame header zobrix FFFF
frame full zobrix FFFE
frame card-full zobrix $card FFFE
frame conf1 lspci -A intel-conf1 -xxx
frame nrd-write zobrix $card 3C $line
frame config-nrd-written snapshot
frame nrd-restore zobrix $card 3C $old
frame config-nrd-restored snapshot
frame nobody su -s /bin/sh nobody -c zobrix
frame config-nobody snapshot
'''


def guest_job():
    """This harness's part of the shared boot's job."""
    refused = ''.join(f'frame refuse-{c.name} zobrix {shlex.join(c.args)}\n'
                      f'frame config-refuse-{c.name} snapshot\n' for c in refused_cases())
    return f'line={NEW_LINE:X}\n' + GUEST_JOB + refused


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


class Guest:
    """Everything one guest run produced, parsed."""

    def __init__(self, args, frames):
        self.machine, self.sim, self.capture = args.machine, args.sim, args.capture
        self.frames = frames
        self.refused = refused_cases()
        missing = [n for n in ['params', 'lspci', 'resources', 'ioports', 'probe', 'conf1']
                   + SCAN_RUNS + [f'refuse-{c.name}' for c in self.refused] if n not in frames]
        if missing:
            raise SystemExit(f'guest output lacks the frames {missing}')
        p = frames['params'].out.split()
        self.pick_card, self.pick_bdf, self.old = int(p[1], 16), p[3], int(p[5], 16)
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

    def cards(self, name):
        return parse_run(self.frames[name].out)[1]


def bdf_of(card):
    return f'0000:00:{card.dev:02x}.0'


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


def mech2_owners_of(g):
    """{dev: owner} of mechanism #2's devices: a device's I/O BAR in
    /proc/ioports covers the ports the scan reads."""
    return mech2_owners([(s, e, f'{o} I/O {s:04x}-{e:04x}') for s, e, o in g.ioports
                         if re.fullmatch(r'[0-9a-f]{4}:[0-9a-f]{2}:[0-9a-f]{2}\.[0-7]', o)])


def check_card_lines(g):
    """1 card lines: mechanism #1 finds the devices sysfs has, mechanism #2 I/O BARs.

    The bus-0 function-0 devices with their IDs, in slot order, numbered
    from 1; every scan prints banner and usage first and exits 0.

    QEMU's i440FX and Q35 do not implement mechanism #2: ports
    C000-CFFF stay ordinary I/O ports, so each device number reads its
    identification dword from whatever answers at C000 + dev*100 .. +3,
    and all ones where nothing does. The tool must still scan it: its card
    lines follow those of mechanism #1, numbered on, and a card shows up
    exactly where a device's I/O BAR (/proc/ioports) covers those ports."""
    expected = [(int(b[8:10], 16), dword(g.before[b].data, 0)) for b in g.bus0]
    owners = mech2_owners_of(g)
    problems = []
    for name in SCAN_RUNS:
        problems += scan_problems(name, g.frames[name], expected, sorted(owners))
    notes = [f'{b}  ID={i:08X}' for b, (_, i) in zip(g.bus0, expected)]
    return problems, notes + mech2_notes(g.cards('windows'), owners)


def dump_problems(name, card, rows, data, witness):
    """Problems of one card's dump against the configuration bytes."""
    got, want = dump_rows(card), rows_of(data, rows)
    if got is None:
        return [f'{name}: card {card.num}: not a dump row in {card.body}']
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
    for name, rows, selected in [('header', HEADER_ROWS, None), ('full', FULL_ROWS, None),
                                 ('card-full', FULL_ROWS, g.pick_card)]:
        for card in g.cards(name):
            want_rows = rows if selected in (None, card.num) else 0
            if card.method == 2:
                # Mechanism #2 reaches no configuration space here (check 1):
                # the rows must be there, their values are what the ports held.
                got = dump_rows(card)
                if got is None or [o for o, _ in got] != list(range(0, want_rows * 4, 4)):
                    problems.append(f'{name}: mechanism #2 card {card.num}: rows {card.body}')
                continue
            if want_rows == 0:
                if card.body:
                    problems.append(f'{name}: card {card.num} not selected but shows {card.body}')
                continue
            bdf = bdf_of(card)
            problems += dump_problems(name, card, rows, sysfs[bdf].data, 'sysfs')
            problems += dump_problems(name, card, rows, g.conf1[location(bdf)], 'lspci intel-conf1')
    return problems, []


def check_windows(g):
    """3 window listing: the sizes the kernel found, or the rules' value.

    Every line is what the tool's sizing rules give for the read-back the
    kernel sees, and every real window has the size and the address the
    kernel found (sysfs `resource`); the notes say where they part."""
    problems = []
    cards = g.cards('windows')
    for card in mech1(cards):
        # The same registers sized once more by the kernel through sysfs:
        # the tool's arithmetic applied to its read-backs.
        probe = g.probe[bdf_of(card)]
        by_rules = [w for w in (window_line(off, *probe[off]) for off in WINDOW_OFFSETS) if w]
        if window_lines(card) not in (None, by_rules):
            problems.append(f'card {card.num} ({bdf_of(card)}): '
                            f'{[fmt(w) for w in window_lines(card)]}, the sizing rules on '
                            f'the kernel\'s read-backs give {[fmt(w) for w in by_rules]}')
    more, notes = window_problems(cards, lambda card: expected_windows(
        g.before[bdf_of(card)].data,
        kernel_regions(g.resources[bdf_of(card)], g.probe[bdf_of(card)])))
    return problems + more, notes


def check_restored(g):
    """4 nothing lost: the window listing leaves all configuration as it was.

    Every function's whole configuration space, byte for byte (sysfs)."""
    return compare_configs(g.before, g.snapshot('config-after-windows'), 'window listing'), []


def check_write(g):
    """5 n r d: the interrupt line written and put back, as sysfs sees it.

    The register lines show the old and the new value, sysfs the new one
    and nothing else changed; the second write restores the old one."""
    new = line_written(g.old)
    problems = [] if new != g.old else [f'interrupt line already {NEW_LINE:02X}']
    after_windows = g.snapshot('config-after-windows')
    for name, first, second, snap in [('nrd-write', g.old, new, 'config-nrd-written'),
                                      ('nrd-restore', new, g.old, 'config-nrd-restored')]:
        problems += selected_problems(name, g.frames[name].out, g.pick_card, 0x3C, first, second)
        if bdf_of(next(c for c in g.cards(name) if c.num == g.pick_card)) != g.pick_bdf:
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
    return problems, [f'card {g.pick_card:X} = {g.pick_bdf}: 3C {g.old:08X} -> {new:08X} -> back']


def check_unprivileged(g):
    """6 without rights: as user nobody, exit 1 with a message, nothing changed.

    No card line either: the scan needs the ports."""
    f = g.frames['nobody']
    problems = []
    if f.rc != 1 or not f.err.strip() or 'CARD #' in f.out:
        problems.append(f'exit status {f.rc}, stderr {f.err!r}, stdout {f.out!r}')
    problems += compare_configs(g.snapshot('config-nrd-restored'), g.snapshot('config-nobody'),
                                'run as nobody')
    return problems, [f'stderr: {f.err.strip()}']


def check_refused(g):
    """7 refused arguments: exit 2, one stderr line, nothing changed.

    The golden table's refused command lines: banner and usage, one line on
    stderr quoting the argument, every configuration space as it was."""
    problems, notes = [], []
    previous = 'config-nobody'
    for case in g.refused:
        name = f'refuse-{case.name}'
        problems += refused_problems(name, g.frames[name], 'zobrix', case.args)
        problems += compare_configs(g.snapshot(previous), g.snapshot('config-' + name), name)
        previous = 'config-' + name
        notes.append(f'{name}: {g.frames[name].err.strip()}')
    return problems, notes


def check_report(g):
    """8 report: FFFE and the window listing load into the machine of the guest's capture.

    zobrix-sim loads zobrix's full dump and window listing as a machine,
    which prints them again and is the machine of the guest's lspci
    capture (scripts/capture.py), but for the cards the loader names as left out."""
    with tempfile.TemporaryDirectory(prefix='zobrix-report.') as work:
        return report_problems(g.sim, g.frames['full'].out, g.frames['windows'].out, g.capture,
                               work)


CHECKS = [check_mix, check_card_lines, check_dumps, check_windows, check_restored,
          check_write, check_unprivileged, check_refused, check_report]


def main():
    args = command_line(__doc__, ['sim', 'capture'], shared=True).parse_args()
    frames = shared_frames(args.keep, args.machine, 'guest')
    return run_checks(args.machine, CHECKS, Guest(args, frames))


if __name__ == '__main__':
    sys.exit(main())
