#!/usr/bin/env python3
"""The whole-machine switch /A under firmware: ZOBRIX.EFI in OVMF's UEFI
shell, or zobrix.img booted by SeaBIOS from a floppy or by OVMF from a USB
stick (its BOOTX64.EFI), on guest.sh's MACHINE-tree machines: bridges with
devices behind them and a multi-function device.

  whole_firmware.py (--efi FILE | --image FILE --sim FILE [--medium floppy|efi-stick])
                    [--keep DIR] MACHINE

The shell runs its own `pci` listing, then ZOBRIX.EFI /A FFFE, /A and
/A FFFE again, framed on the serial console; the boot image's prompt is
typed the same three lines over COM1 (the stick adds a USB controller to
the machine). QEMU traces the window listing /A between two marks written
to port 0x80: by the shell's script, or from QEMU's monitor while the
prompt waits. QEMU's account of the devices (QMP) comes after them.
Checked:

  1 card lines: every function of QMP (and of the shell's `pci` listing),
    in the order of a scan from bus 0 that takes each bridge to its
    secondary bus (QMP's), numbered from 1, under mechanism #1; exit
    status 0x0 and nothing on stderr in the shell
  2 FFFE: the same bytes before and after the window listing; each ID and
    each bridge's primary, secondary and subordinate bus as QMP has them
  3 window lines: QEMU's sizes and addresses, for the registers of each
    function's header layout, with the register values of the dump
  4 the trace of /A: no write to a bridge's bus numbers or windows
    (0x18-0x33), no port of 0xC000-0xCFFF touched, and every function but
    a host bridge with its decoding off while a register holds all ones
    (harness/trace.py)
  5 ZOBRIX.TXT (the boot image): the three runs as printed; loaded by
    zobrix-sim as a machine, /A and /A FFFE print them again, and its
    saved file gives lspci -F every function QMP has, bridges with QMP's
    bus numbers in their bytes (-xxx) and on their Bus: lines (-vv)

--keep DIR leaves the console log (the COM1 transcript) and the trace of
/A there. Exit status: 0 all checks pass, 1 a check fails, 77 skipped
(packages missing, not root).
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

from harness.boot import MEDIA, PROMPT, Pc, echo, medium_options
from harness.checks import run_checks, saved_bus_problems, window_problems
from harness.frames import Frame
from harness.guest import ensure_packages
from harness.options import command_line
from harness.shell import frame, mark, parse_pci_list, run_script, script_frames
from harness.lspci import parse_lspci_hex
from harness.sim import sim_run
from harness.tool import dump_bytes, parse_run
from harness.trace import WINDOWS, qmp_enable, qmp_mark, sections, window_listing_problems
from harness.whole import card_problems, expected_of, ident, scan_order

RUNS = [('full', '/A FFFE'), ('windows', '/A'), ('full-again', '/A FFFE')]


class Run:
    """FRAMES: each run's Frame by name (and the shell's `pci` listing's);
    DEVICES: QMP's account after them; TRACE: QEMU's trace from the first
    run on; REPORT: the boot image's ZOBRIX.TXT."""

    def __init__(self, frames, devices, trace, sim=None, report=None):
        self.frames, self.devices, self.sim, self.report = frames, devices, sim, report
        self.trace = sections(trace, {WINDOWS})
        self.order = scan_order(devices)

    def cards(self, name):
        return parse_run(self.frames[name].out)[1]


def check_cards(r):
    """1 card lines: every function QEMU has (and the shell's pci listing), in the scan's order."""
    qmp = {loc: ident(d) for loc, d in r.devices.items()}
    problems = []
    if 'pci' in r.frames:
        shell = {loc: dev << 16 | ven for loc, (ven, dev) in parse_pci_list(r.frames['pci'].out).items()}
        problems += [] if shell == qmp else [f'the shell lists {sorted(shell)}, QMP {sorted(qmp)}']
    for name, _ in RUNS:
        problems += card_problems(name, r.frames[name], r.devices, r.order)
    return problems, [f'{len(r.order)} functions on buses {sorted({loc[0] for loc in r.order})}']


def check_dumps(r):
    """2 FFFE: unchanged by the window listing; IDs and bridges' bus numbers as QMP has them."""
    problems = []
    before, after = r.cards('full'), r.cards('full-again')
    for card, again in zip(before, after):
        data, loc = dump_bytes(card), (card.bus, card.dev, card.fn)
        if dump_bytes(again) != data:
            problems.append(f'card {card.num}: the window listing changed its bytes')
        d = r.devices.get(loc)
        if d is None or int.from_bytes(data[:4], 'little') != ident(d):
            problems.append(f'card {card.num}: {loc} is no function of QMP with its ID')
        elif 'pci_bridge' in d:
            bus = d['pci_bridge']['bus']
            want = (bus['number'], bus['secondary'], bus['subordinate'])
            if tuple(data[0x18:0x1B]) != want:
                problems.append(f'card {card.num}: bus numbers {tuple(data[0x18:0x1B])}, QMP {want}')
    return problems, []


def check_windows(r):
    """3 window lines: QEMU's sizes and addresses, by header layout."""
    return window_problems(r.cards('windows'), expected_of(r.cards('full'), r.devices))


def check_trace(r):
    """4 QEMU's trace of /A: no bridge's buses or windows written, no port of C000-CFFF touched, decoding off.

    Between the marks written to port 0x80 before and after /A: every
    configuration access QEMU passed to a function, and every port
    operation in mechanism #2's window (harness/trace.py)."""
    section = r.trace.get(WINDOWS)
    if section is None:
        return ['the trace lacks the marks around the window listing'], []
    return window_listing_problems(section)


def check_report(r):
    """5 ZOBRIX.TXT: the runs as printed; as a machine it plays them again, lspci -F shows QMP's buses."""
    problems = []
    printed = ''.join(r.frames[name].out for name, _ in RUNS)
    if r.report.replace('\r\n', '\n') != printed:
        problems.append(f'ZOBRIX.TXT holds {len(r.report)} bytes, not the runs as printed')
    with tempfile.TemporaryDirectory(prefix='zobrix-whole-report.') as work:
        report, saved = os.path.join(work, 'ZOBRIX.TXT'), os.path.join(work, 'saved.pci')
        with open(report, 'w', newline='') as f:
            f.write(r.report)
        for name, words in RUNS[:2]:
            again = sim_run(r.sim, report, words.split())
            if again.rc != 0 or again.out != r.frames[name].out:
                problems.append(f'zobrix-sim {words} on ZOBRIX.TXT: exit {again.rc}, output '
                                f'{"as printed" if again.out == r.frames[name].out else "differs"}; {again.err}')
        sim_run(r.sim, report, ['--save', saved])
        lspci = subprocess.run(['lspci', '-F', saved, '-xxx'], capture_output=True, text=True).stdout
        problems += saved_bus_problems('ZOBRIX.TXT saved', saved, {
            loc: (b['number'], b['secondary'], b['subordinate']) for loc, b in
            ((loc, d['pci_bridge']['bus']) for loc, d in r.devices.items() if 'pci_bridge' in d)})
    functions = {loc[1:]: data for loc, data in parse_lspci_hex(lspci).items()}
    if set(functions) != set(r.devices):
        problems.append(f'lspci -F reads {sorted(functions)}, QMP has {sorted(r.devices)}')
    for loc, d in r.devices.items():
        if 'pci_bridge' in d and loc in functions:
            bus = d['pci_bridge']['bus']
            want = (bus['number'], bus['secondary'], bus['subordinate'])
            if tuple(functions[loc][0x18:0x1B]) != want:
                problems.append(f'{loc}: lspci -F reads bus numbers {tuple(functions[loc][0x18:0x1B])}, '
                                f'QMP {want}')
    return problems, [f'{len(r.report)} bytes']


CHECKS = [check_cards, check_dumps, check_windows, check_trace]


def shell_frames(efi, machine, work):
    """The frames of ZOBRIX.EFI's runs in the shell, QMP's devices, and
    QEMU's trace from the script's start on, the window listing between
    marks the script writes."""
    lines = frame('pci', 'pci')
    for name, words in RUNS:
        run = frame(name, f'ZOBRIX.EFI {words}')
        lines += [mark(WINDOWS), *run, mark(WINDOWS + 1)] if name == 'windows' else run
    trace = os.path.join(work, 'trace.log')
    console, devices = run_script(machine, efi, lines, work, time.monotonic() + 150,
                                  options=['-trace', f'file={trace}'], at_start=qmp_enable)
    with open(trace, errors='replace') as f:
        return console, script_frames(console)[2], devices, f.read()


def prompt_frames(image, medium, machine, work):
    """The frames of the lines typed at the boot image's prompt, read off
    COM1 (exit status 0, stderr empty: the screen shows them as one), QMP's
    devices, QEMU's trace of the window listing, between marks written
    from QEMU's monitor while the prompt waits, and ZOBRIX.TXT."""
    disk = os.path.join(work, 'medium.img')
    shutil.copy(image, disk)
    pc = Pc(machine, medium_options(medium, disk), work, time.monotonic() + 110,
            MEDIA[medium].firmware)
    try:
        frames = {}
        pc.prompts(1)
        for n, (name, words) in enumerate(RUNS, 2):
            if name == 'windows':
                qmp_enable(pc.qmp)
                qmp_mark(pc.qmp, WINDOWS)
            start = len(pc.serial)
            pc.type(words)
            pc.prompts(n)
            if name == 'windows':
                qmp_mark(pc.qmp, WINDOWS + 1)
                qmp_enable(pc.qmp, False)
            shown = pc.serial[start:].decode('latin-1')[len(echo(words)):-len(PROMPT)]
            frames[name] = Frame(shown.replace('\r\n', '\n'), '', 0)
        devices, reset = pc.restart()
    finally:
        pc.proc.kill()
    if not reset:
        raise SystemExit('the PC did not reset at "restart": its trace is not complete')
    report = subprocess.run(['mtype', '-i', disk, '::ZOBRIX.TXT'], capture_output=True).stdout
    with open(pc.trace, errors='replace') as f:
        trace = f.read()
    return pc.serial.decode('latin-1'), frames, devices, trace, report.decode('latin-1')


def main():
    ap = command_line(__doc__, [], ['efi', 'image', 'sim'])
    ap.add_argument('--medium', choices=['floppy', 'efi-stick'], default='floppy',
                    help="the boot image's medium (default: floppy)")
    args = ap.parse_args()
    if bool(args.efi) == bool(args.image) or bool(args.image) != bool(args.sim):
        ap.error('give --efi, or --image and --sim')
    ensure_packages()
    machine = f'{args.machine}-tree'
    label = 'efi' if args.efi else 'boot' if args.medium == 'floppy' else f'boot-{args.medium}'
    with tempfile.TemporaryDirectory(prefix='zobrix-whole-firmware.') as work:
        if args.efi:
            console, frames, devices, trace = shell_frames(args.efi, machine, work)
            run, checks = Run(frames, devices, trace), CHECKS
        else:
            console, frames, devices, trace, report = prompt_frames(args.image, args.medium,
                                                                    machine, work)
            run, checks = Run(frames, devices, trace, args.sim, report), CHECKS + [check_report]
    if args.keep:
        os.makedirs(args.keep, exist_ok=True)
        # of the trace, tens of megabytes, what check_trace looks at
        listing = run.trace.get(WINDOWS)
        for what, text in [('console', console),
                           ('trace', trace if listing is None else '\n'.join(listing) + '\n')]:
            with open(os.path.join(args.keep, f'{label}-{what}-{machine}.log'), 'w') as f:
                f.write(text)
    return run_checks(f'{label} {machine}', checks, run)


if __name__ == '__main__':
    sys.exit(main())
