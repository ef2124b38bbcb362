#!/usr/bin/env python3
"""ZOBRIX.EFI in the UEFI shell of OVMF, on the QEMU machines of guest.sh.

  efi_shell.py --efi FILE --zobrix FILE --sim FILE [--keep DIR] MACHINE

The machine (guest.sh's device mix, every device without an option ROM)
boots OVMF from a FAT folder holding ZOBRIX.EFI and a startup.nsh that
runs it in the shell, with the shell's own `pci` listing and dumps around
each run; the serial console carries everything, framed as guest.sh
frames it. QEMU's account of the same devices comes over QMP: the device
list before the firmware runs, the windows and interrupt lines after the
script. Checked:

  1 card lines: the bus-0 function-0 devices of QMP and of the shell's
    `pci` listing; mechanism #2 cards exactly where a mapped I/O BAR
    covers the ports the window reads; exit status 0x0, nothing on stderr
  2 FFFE: every card's 64 rows equal the shell's dump of it, and the
    window listing changes neither (FFFE again, dumps again)
  3 window lines: QEMU's BAR sizes and types with the firmware's register
    values; every mapped BAR's base equals QEMU's address
  4 n 3C d: the value shows in the next run, in the shell's dump and in
    QEMU's interrupt line; nothing else changes
  5 refused arguments: %lasterror% 0x2, banner only, one stderr line,
    every card's configuration space as it was
  6 the console: CR LF line ends; started by the firmware itself (as
    \\EFI\\BOOT\\BOOTX64.EFI, before the shell) it refuses and scans nothing
  7 the words: a character beyond ASCII ends a number; a third word too
    long for the program's buffers is refused with 0x2
  8 report: the full dump and the window listing, loaded by zobrix-sim as
    a machine, print again as they are and give the machine of the lspci
    capture of a Linux guest booted by OVMF on the same machine (guest.sh
    --bios), but for the lines the loader names as left out and the
    registers the kernel programs

--keep DIR leaves the console log, the QMP replies and the Linux guest's
frames there. Exit status:
0 all checks pass, 1 a check fails, 77 skipped (packages missing, not
root).
"""
import json
import os
import re
import sys
import tempfile
import time

from harness.checks import (NEW_LINE, hexpairs, line_written, mech2_notes, refused_problems,
                            run_checks, scan_problems, selected_problems, window_problems)
from harness.frames import parse_frames
from harness.guest import boot, ensure_packages
from harness.options import command_line
from harness.pci import expected_windows
from harness.qmp import bus0_slots, devices_at_reset, interrupt_card, io_ranges, regions
from harness.reports import QEMU_MECHANISMS, report_problems
from harness.shell import OVMF, frame, parse_pci_list, run_script, script_frames
from harness.tool import (FULL_ROWS, command_tail, dump_rows, dword, mech1, mech2_owners,
                          parse_run, refused_cases, rows_of)


# --- the shell script ---

def dumps(slots, when):
    return [line for s in slots for line in frame(f'dump-{when}-{s:02X}', f'pci 00 {s:02X} 00')]


def script(slots, pick):
    """The lines of startup.nsh between its START and DONE."""
    runs = [('full', 'FFFE'), ('windows', ''), ('full-again', 'FFFE')]
    lines = [*frame('pci', 'pci'), *dumps(slots, 'before')]
    for name, args in runs:
        lines += frame(name, f'ZOBRIX.EFI {args}'.strip())
    lines += dumps(slots, 'windows')
    lines += frame('nrd', f'ZOBRIX.EFI {pick:X} 3C {NEW_LINE:X}')
    lines += frame('nr', f'ZOBRIX.EFI {pick:X} 3C')
    lines += dumps(slots, 'written')
    for name, args in REFUSED.items():
        lines += frame(name, f'ZOBRIX.EFI {command_tail(args)}')
    for name, line in WORDS:
        lines += frame(name, f'ZOBRIX.EFI {line}')
    return lines + dumps(slots, 'refused')


# The golden table's refused command lines that a shell command line can
# carry, by the names of their runs.
REFUSED = {f'refuse-{c.name}': c.args for c in refused_cases() if command_tail(c.args) is not None}
# The words as the shell hands them over: U+0141, whose low byte is the hex
# digit A, ends the number 1 (card 1, not card 1A); a third word of 1,100
# characters does not fit.
WORDS = [('non-ascii', '1\u0141 3C'), ('too-long', '0 0 ' + '0' * 1100)]


def shell_boot(machine, efi, workdir, deadline):
    """(console, QMP devices before, QMP devices after, card picked)."""
    before = devices_at_reset(machine, workdir, deadline, roms=False)
    pick = interrupt_card(before)
    console, after = run_script(machine, efi, script(bus0_slots(before), pick), workdir,
                                deadline, removable=True)
    return console, before, after, pick


# --- reading the console ---

def parse_dump(text):
    """The 256 bytes of one `pci BB DD FF` hex dump."""
    data = bytearray()
    for m in re.finditer(r'^\s*000000[0-9A-F]{2}: ([0-9A-F -]{47})', text, re.M):
        data += bytes(int(b, 16) for b in m.group(1).replace('-', ' ').split())
    if len(data) != 256:
        raise ValueError(f'a shell dump of {len(data)} bytes')
    return data


class Run:
    """Everything one boot produced."""

    def __init__(self, args, console, before, after, pick, capture):
        self.machine, self.sim, self.capture, self.pick = args.machine, args.sim, capture, pick
        self.before, self.after = before, after
        self.preamble, self.raw, self.frames = script_frames(console)
        self.slots = bus0_slots(before)

    def cards(self, name):
        return parse_run(self.frames[name].out)[1]

    def dumps(self, when):
        return {s: parse_dump(self.frames[f'dump-{when}-{s:02X}'].out) for s in self.slots}


def changed(a, b, what):
    """Problems where two rounds of the shell's dumps differ."""
    return [f'{what}: device {s:02X} changed at ' +
            ', '.join(f'{i:02X} {x:02X}->{y:02X}' for i, (x, y) in enumerate(zip(a[s], b[s]))
                      if x != y)
            for s in a if a[s] != b[s]]


SCAN_RUNS = ['full', 'windows', 'full-again', 'nrd', 'nr']


def check_card_lines(r):
    """1 card lines: QMP's and the shell's bus-0 devices, mechanism #2 where I/O BARs are."""
    qmp = [(s, d['id']['device'] << 16 | d['id']['vendor'])
           for s in r.slots for d in [r.before[(0, s, 0)]]]
    shell = sorted((d, dev << 16 | ven) for (b, d, f), (ven, dev) in
                   parse_pci_list(r.frames['pci'].out).items() if b == 0 and f == 0)
    problems = [] if shell == qmp else [f'shell pci lists {hexpairs(shell)}, QMP {hexpairs(qmp)}']
    owners = mech2_owners(io_ranges(r.after))
    for name in SCAN_RUNS:
        problems += scan_problems(name, r.frames[name], qmp, sorted(owners))
    return problems, mech2_notes(r.cards('windows'), owners)


def check_dumps(r):
    """2 FFFE: the shell's dump of every card, unchanged by the window listing."""
    shell = r.dumps('before')
    problems = changed(shell, r.dumps('windows'), 'shell dumps around the window listing')
    for name in ['full', 'full-again']:
        for card in mech1(r.cards(name)):
            got, want = dump_rows(card), rows_of(shell[card.dev], FULL_ROWS)
            if got != want:
                bad = [f'{o:02X}={v:08X} (shell {w:08X})' for (o, v), (_, w) in
                       zip(got or [], want) if v != w]
                problems.append(f'{name}: card {card.num}: {card.body if got is None else ""} '
                                f'{len(got or [])} rows, {", ".join(bad)}')
    return problems, []


def check_windows(r):
    """3 window lines: QEMU's sizes and addresses, the firmware's registers."""
    firmware = r.dumps('before')
    return window_problems(r.cards('windows'), lambda card: expected_windows(
        firmware[card.dev], regions(r.after[(0, card.dev, 0)])))


def check_write(r):
    """4 n 3C d: in the next run, the shell's dump and QEMU's interrupt line."""
    slot = r.slots[r.pick - 1]
    old = dword(r.dumps('windows')[slot], 0x3C)
    new = line_written(old)
    problems = [] if new != old else [f'interrupt line already {NEW_LINE:02X}']
    problems += selected_problems('nrd', r.frames['nrd'].out, r.pick, 0x3C, old, new)
    problems += selected_problems('nr', r.frames['nr'].out, r.pick, 0x3C, new)
    written = r.dumps('written')
    expect = dict(r.dumps('windows'))
    expect[slot] = bytearray(expect[slot])
    expect[slot][0x3C] = NEW_LINE
    problems += changed(expect, written, 'shell dumps after n 3C d')
    irq = r.after[(0, slot, 0)].get('irq')
    if irq != NEW_LINE:
        problems.append(f'QMP interrupt line {irq}, want {NEW_LINE}')
    return problems, [f'card {r.pick:X} = device {slot:02X}: 3C {old:08X} -> {new:08X}']


def check_refused(r):
    """5 refused arguments: %lasterror% 0x2, nothing touched."""
    problems = changed(r.dumps('written'), r.dumps('refused'), 'refused runs')
    notes = []
    for name, args in REFUSED.items():
        problems += refused_problems(name, r.frames[name], 'ZOBRIX.EFI', args)
        notes.append(f'{name}: {r.frames[name].err.strip()}')
    return problems, notes


def check_console(r):
    """6 console: CR LF line ends; no shell, no scan."""
    problems = []
    bare = len(re.findall(r'(?<!\r)\n', r.raw))
    if bare:
        problems.append(f'{bare} line ends without CR')
    started = re.search(r'ZOBRIX\.EFI: no command line.*\n.*Unsupported', r.preamble)
    if not started or 'CARD #' in r.preamble:
        problems.append(f'started by the firmware, before the shell: {r.preamble[-600:]!r}')
    return problems, [started.group(0).replace('\r', '') if started else '']


def check_words(r):
    """7 words: beyond ASCII a number ends; a command line that does not fit is refused."""
    problems = selected_problems('non-ascii', r.frames['non-ascii'].out, 1, 0x3C,
                                 dword(r.dumps('written')[r.slots[0]], 0x3C))
    f = r.frames['too-long']
    if f.rc != 2 or f.out or len(f.err.splitlines()) != 1:
        problems.append(f'too-long: %lasterror% {f.rc}, stdout {f.out!r}, stderr {f.err!r}')
    return problems, [f'too-long: {f.err.strip()}']


def check_report(r):
    """8 report: FFFE and the window listing load into the machine of Linux's capture."""
    with tempfile.TemporaryDirectory(prefix='zobrix-efi-report.') as work:
        capture = os.path.join(work, 'capture.pci')
        with open(capture, 'w') as f:
            f.write(r.capture)
        return report_problems(r.sim, r.frames['full'].out, r.frames['windows'].out, capture,
                               work, under_linux=True)


CHECKS = [check_card_lines, check_dumps, check_windows, check_write, check_refused,
          check_console, check_words, check_report]


def main():
    args = command_line(__doc__, ['efi', 'zobrix', 'sim']).parse_args()
    ensure_packages()
    started = time.monotonic()
    with tempfile.TemporaryDirectory(prefix='zobrix-efi.') as work:
        console, before, after, pick = shell_boot(args.machine, args.efi, work, started + 150)
    if args.keep:
        os.makedirs(args.keep, exist_ok=True)
        with open(os.path.join(args.keep, f'efi-console-{args.machine}.log'), 'w') as f:
            f.write(console)
        with open(os.path.join(args.keep, f'efi-qmp-{args.machine}.json'), 'w') as f:
            json.dump({'before': list(before.values()), 'after': list(after.values())}, f,
                      indent=1)
    booted = time.monotonic() - started
    # The same machine under OVMF once more, as a Linux guest: its lspci
    # capture
    linux = parse_frames(boot(args.machine, ['run', 'lspci -vvv -xxx'], args.zobrix, args.keep,
                              f'efi-linux-{args.machine}', ['--bios', OVMF, '--no-roms']))
    print(f'{args.machine}: the shell booted and ran in {booted:.1f} s, the Linux guest in '
          f'{time.monotonic() - started - booted:.1f} s')
    return run_checks(args.machine, CHECKS, Run(args, console, before, after, pick,
                                                QEMU_MECHANISMS + linux['cmd1'].out))


if __name__ == '__main__':
    sys.exit(main())
