#!/usr/bin/env python3
"""ZOBRIX.COM in real mode on QEMU's chipsets, with SeaBIOS and no DOS.

  check_dos.py --com ZOBRIX.COM --boot DOSBOOT.IMG --sim FILE --capture FILE
               --keep DIR MACHINE

The machine (guest.sh's device mix) boots the fixture dos_boot.S from a
disk, which runs ZOBRIX.COM once for each command line of a list in the
one boot, framed as guest.sh frames its runs, on QEMU's debug console.
QEMU traces every port access (trace events memory_region_ops_*), and
tells over QMP what the machine holds after the runs. A first short boot
of the same machine, which SeaBIOS sets up the same way, picks the card
that `n 3C d` writes and its interrupt line register, so that the list
can put the saved value back. The same command lines run with zobrix in
a Linux guest of the machine: the part `dos` of its shared boot
(linux_guest.py, which kept its output in DIR). Checked:

  1 runs: every command line ran; CR LF ends every line the program prints
  2 card lines: exit status 0, nothing on stderr, the banner first; QMP's
    bus-0 function-0 devices, in slot order; mechanism #2 cards where
    QEMU maps an I/O BAR over the ports (the runs without /A)
  3 window lines: QEMU's sizes and addresses (harness/pci.py's account)
  4 nothing lost: FFFE before and after the window listing, and after all
    the writes and refused runs, identical; /A FFFE before and after the
    window listing /A, identical
  5 n 3C d: read back, in the next run, put back; QEMU's interrupt line
  6 refused arguments (tests/data/golden/refused.txt): status 2, banner only,
    one line on stderr naming ZOBRIX.COM; not one port access
  7 ports: every access a run makes lies in 0xCF8-0xCFF or 0xC000-0xCFFF;
    the runs with /A touch none of 0xC000-0xCFFF, as mechanism #1 answers
  8 Linux: the same output as zobrix in a Linux guest, but for the dump
    rows of the registers the guest kernel programs (KERNEL_REGISTERS)
  9 report: the full dump and the window listing, loaded by zobrix-sim as
    a machine, print again as they are and give the machine of the
    guest's lspci capture (machines/qemu-MACHINE.pci), but for the lines
    the loader names as left out and the registers the kernel programs;
    so do /A FFFE and /A, played under /A
 10 interrupts: a boot of its own runs the window listing, without and with
    /A, again and again with the timer interrupting it fast, and the
    fixture's timer handler reading the command register and every window
    register of every function, as a resident driver might; each listing
    exits 0, and not one tick may find a register other than the firmware
    left it, which it would between a sizing's all-ones write and its
    restore, or under /A while a function's decoding is off, if ZOBRIX.COM
    let interrupts in there
 11 whole machine, card lines: each run with /A (the window listing, the
    dumps, a register) lists every function QMP has on every bus, in the
    order of a scan from bus 0 that takes each bridge to its secondary bus
    right after the bridge's own line, with QMP's IDs, by mechanism #1;
    `/A n 3C` of the last function behind a bridge (of a function other
    than 0 where the machine has no bridge) shows the register as /A FFFE
    dumps it, with QMP's interrupt line
 12 whole machine, window lines: QEMU's sizes and addresses, for the
    registers of each function's header layout, with /A FFFE's values

The debug console is left in DIR too. Exit status: 0 all checks pass, 1 a
check fails, 77 skipped (packages missing, not root).
"""
import os
import re
import struct
import subprocess
import sys
import tempfile
import time
from collections import Counter, defaultdict

from harness.checks import (NEW_LINE, line_written, refused_problems, run_checks, scan_problems,
                            selected_problems, tick_problems, window_problems)
from harness.frames import MARK, parse_frames
from harness.guest import ensure_packages, run_job, shared_frames
from harness.options import command_line
from harness.pci import ROM, expected_windows
from harness.qmp import bus0_slots, interrupt_card, io_ranges, launch, query_pci, regions
from harness.reports import kernel_differences, report_problems
from harness.tool import (PORTS, command_tail, dump_bytes, dword, mech1,
                          mech2_owners, parse_run, refused_cases)
from harness.trace import MECH2_WINDOW
from harness.whole import card_problems, dumps, expected_of, scan_order

# The disk as dos_boot.S reads it: the fixture in sectors 0-7, ZOBRIX.COM
# from sector 8 (127 sectors), the command lines from sector 135 (64), the
# watch in sectors 199-202.
FIXTURE_BYTES = 8 * 512
COM_BYTES = 127 * 512
LIST_BYTES = 64 * 512
WATCH_MAX = (4 * 512 - 4) // 8
DEBUG_PORT = 0xE9
TRACE = re.compile(r"memory_region_ops_(read|write) cpu \d+ mr \S+ addr 0x([0-9a-f]+) "
                   r"value 0x([0-9a-f]+) size (\d+) name '([^']*)'")
TICKS = re.compile(rf'{MARK} TICKS (\S+) (\d+) (\d+)')
# The interrupts' boot: the window listing, without and with /A, this many
# times each, in turn, the timer at 1193182 Hz / TIMER_DIVISOR (about 12
# kHz).  With a hold that let the interrupts in (port_hold and
# port_release doing nothing), each kind saw some 4,100 to 9,200 ticks a
# boot; of the listings without /A, whose holds span one register's sizing,
# about one tick in 270 (pc) to 440 (q35) found a register moved (8 to 27
# a boot), of those with /A, whose command registers show the whole of a
# function's sizings, one in 60 (pc) to 50 (q35) (57 to 246 a boot).  With
# the hold, 2,600 to 4,200 ticks came in each kind.  Of MIN_TICKS ticks of
# each kind, all would miss with a chance below one in 10^11; the listings
# without /A alone, one in 30.
WINDOW_LISTINGS = 100
TIMER_DIVISOR = 100
MIN_TICKS = 1500
# The kinds of window listing, by the names of their runs: their command tails.
LISTING_KINDS = {'windows': '', 'whole': ' /A'}


def disk_image(fixture, com, lines, path, watch=(), divisor=0):
    """The disk dos_boot.S boots: itself, ZOBRIX.COM, the command lines,
    and the (CONFIG_ADDRESS, mask) of each register its timer handler
    watches, with the timer's divisor."""
    text = ''.join(f'{name}{tail}\n' for name, tail in lines).encode() + b'\0'
    if len(com) > COM_BYTES or len(text) > LIST_BYTES or len(watch) > WATCH_MAX or any(
            len(tail) > 126 or '\n' in tail for _, tail in lines):
        raise SystemExit('ZOBRIX.COM, the command lines or the watch do not fit the fixture')
    watched = struct.pack(f'<HH{2 * len(watch)}I', len(watch), divisor,
                          *(n for pair in watch for n in pair))
    image = (fixture.ljust(FIXTURE_BYTES, b'\0') + com.ljust(COM_BYTES, b'\0') +
             text.ljust(LIST_BYTES, b'\0') + watched)
    with open(path, 'wb') as f:
        # SeaBIOS reads no disk smaller than this
        f.write(image.ljust(1 << 20, b'\0'))


def realmode_boot(machine, fixture, com, lines, work, deadline, watch=()):
    """(debug console text, port trace, QMP's devices after the runs);
    with registers to WATCH, no trace: the timer's interrupts come
    between the program's port accesses."""
    disk, console, trace = (os.path.join(work, n) for n in ('disk.img', 'console', 'trace'))
    for path in (console, trace):
        if os.path.exists(path):
            os.unlink(path)
    disk_image(fixture, com, lines, disk, watch, TIMER_DIVISOR if watch else 0)
    traced = [] if watch else ['-trace', f'enable=memory_region_ops_*,file={trace}']
    proc, qmp = launch(
        machine, ['-drive', f'file={disk},format=raw,if=ide',
                  '-debugcon', f'file:{console}', *traced],
        work, deadline, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    try:
        while not os.path.exists(console) or f'{MARK} DONE' not in read(console):
            if time.monotonic() > deadline or proc.poll() is not None:
                raise SystemExit(f'the {machine} boot image did not finish; debug console '
                                 f'ends:\n{read(console)[-2000:] if os.path.exists(console) else ""}')
            time.sleep(0.1)
        devices = query_pci(qmp)
        qmp.run('quit')
        proc.wait(10)
    finally:
        proc.kill()
        proc.communicate()
    return read(console), read(trace) if not watch else '', devices


def read(path):
    with open(path, newline='', errors='replace') as f:
        return f.read()


def port_accesses(trace):
    """name -> [(read|write, port, size, region)] for every run, from the
    trace: the debug console's characters tell where each run begins and ends."""
    runs, line, current = defaultdict(list), '', None
    for m in TRACE.finditer(trace):
        op, addr, value, size, region = m.groups()
        if region == 'isa-debugcon':
            line += chr(int(value, 16))
            if line.endswith('\n'):
                marker = re.match(rf'{MARK} (BEGIN|END) (\S+)', line)
                if marker:
                    current = marker.group(2) if marker.group(1) == 'BEGIN' else None
                line = ''
        elif current:
            runs[current].append((op, int(addr, 16), int(size), region))
    return runs


# The golden table's refused command lines that a command tail can carry,
# by the names of their runs.
REFUSED = {f'refuse-{c.name}': c.args for c in refused_cases() if command_tail(c.args) is not None}


def command_lines(card, old, whole):
    """The list, in its order; card is typed in hexadecimal, OLD is the
    interrupt line register's saved value as typed, WHOLE the card number
    under /A of the function whose register `/A n 3C` reads, as typed."""
    c = f'{card:X}'
    return [('full-before', ' FFFE'), ('windows', ''), ('full-after-windows', ' FFFE'),
            ('header', ' FFFF'), ('card-full', f' {c} FFFE'), ('cards-only', ' 5'),
            ('whole-full-before', ' /A FFFE'), ('whole', ' /A'), ('whole-full-after', ' /A FFFE'),
            ('whole-reg', f' /A {whole} 3C'),
            ('reg-before', f' {c} 3C'), ('nrd-write', f' {c} 3C {NEW_LINE:X}'),
            ('reg-written', f' {c} 3C'), ('nrd-restore', f' {c} 3C {old}'),
            ('reg-restored', f' {c} 3C'), ('five-args', f' {c} 3C {NEW_LINE:X} 0 0'),
            *((name, ' ' + command_tail(args)) for name, args in REFUSED.items()),
            ('full-end', ' FFFE')]


def whole_runs(lines):
    """The names of the runs of LINES under the whole-machine switch /A,
    the refused ones (check 6's) left out."""
    return [name for name, tail in lines if tail.split()[:1] == ['/A'] and name not in REFUSED]


class Run:
    """Everything one machine's boots produced."""

    def __init__(self, args, card, old, whole, lines, console, trace, devices, linux, watch,
                 watched):
        self.machine, self.sim, self.capture = args.machine, args.sim, args.capture
        self.card, self.old, self.whole = card, old, whole
        self.lines, self.console, self.after = lines, console, devices
        self.whole_runs = whole_runs(lines)
        self.frames = parse_frames(console)
        self.ports = port_accesses(trace)
        self.linux = linux
        self.slots = bus0_slots(devices)
        self.watch, self.watched = watch, watched

    def cards(self, name):
        return parse_run(self.frames[name].out)[1]

    def dumps(self, when):
        """dev -> configuration bytes, from the mechanism #1 cards of the
        FFFE run full-WHEN."""
        return {card.dev: dump_bytes(card) for card in mech1(self.cards(f'full-{when}'))}


def check_runs(r):
    """1 runs: every command line ran; CR LF line ends."""
    problems = [f'{name}: no frame' for name, _ in r.lines if name not in r.frames]
    printed = re.sub(rf'{MARK} [^\n]*\n', '', r.console)
    if printed.count('\n') != printed.count('\r\n') or printed.count('\r') != printed.count('\n'):
        problems.append('a line end other than CR LF')
    return problems, [f'{len(r.frames)} runs, {printed.count(chr(10))} lines, all CR LF']


def check_cards(r):
    """2 card lines: QMP's bus-0 function-0 devices, mechanism #2 where I/O BARs are.

    Every run but the refused ones exits 0, with nothing on stderr, the
    banner first; the runs with /A, which list every bus, are check 11's."""
    want = [(s, r.after[(0, s, 0)]['id']['device'] << 16 | r.after[(0, s, 0)]['id']['vendor'])
            for s in r.slots]
    mech2_devs = sorted(mech2_owners(io_ranges(r.after)))
    problems = []
    for name, _ in r.lines:
        if name not in REFUSED and name not in r.whole_runs:
            problems += scan_problems(name, r.frames[name], want, mech2_devs)
    return problems, [f'DEV:ID {" ".join(f"{d:02X}:{i:08X}" for d, i in want)}, '
                      f'mechanism #2 DEV {mech2_devs}']


def check_windows(r):
    """3 window lines: QEMU's sizes and addresses, the firmware's registers."""
    firmware = r.dumps('before')
    return window_problems(r.cards('windows'), lambda card: expected_windows(
        firmware[card.dev], regions(r.after[(0, card.dev, 0)])))


def check_restored(r):
    """4 nothing lost: FFFE identical before and after the window listing, and at the end; /A FFFE around /A."""
    problems = [f'{name} differs from {first}'
                for first, names in [('full-before', ('full-after-windows', 'full-end')),
                                     ('whole-full-before', ('whole-full-after',))]
                for name in names if r.frames[name].out != r.frames[first].out]
    # what /A FFFE shows behind the bridges and of the functions other than 0
    beyond = [c for c in r.cards('whole-full-before') if c.bus or c.fn]
    return problems, [f'/A FFFE: {len(r.cards("whole-full-before"))} functions, '
                      f'{len(beyond)} of them beyond bus 0\'s functions 0']


def check_write(r):
    """5 n 3C d: read back, in the next run, put back; QEMU's interrupt line."""
    new = line_written(r.old)
    problems = [] if new != r.old else [f'interrupt line already {NEW_LINE:02X}']
    for name, before, after in [('reg-before', r.old, None), ('nrd-write', r.old, new),
                                ('reg-written', new, None), ('nrd-restore', new, r.old),
                                ('reg-restored', r.old, None), ('five-args', r.old, None)]:
        problems += selected_problems(name, r.frames[name].out, r.card, 0x3C, before, after)
    irq = r.after[(0, r.slots[r.card - 1], 0)].get('irq')
    if irq != r.old & 0xFF:
        problems.append(f'QMP interrupt line after the runs {irq}, want {r.old & 0xFF}')
    return problems, [f'card {r.card:X} = DEV {r.slots[r.card - 1]:02X}: 3C {r.old:08X} -> '
                      f'{new:08X} -> {r.old:08X}']


def check_refused(r):
    """6 refused arguments: status 2, banner only, one stderr line; no port touched."""
    problems, notes = [], []
    for name, args in REFUSED.items():
        problems += refused_problems(name, r.frames[name], 'ZOBRIX.COM', args)
        if r.ports[name]:
            problems.append(f'{name}: {len(r.ports[name])} port accesses, first '
                            f'{r.ports[name][:3]}')
        notes.append(f'{name}: no port access; {r.frames[name].err.strip()}')
    return problems, notes


def check_ports(r):
    """7 ports: every access of every run lies in 0xCF8-0xCFF or 0xC000-0xCFFF; under /A none in 0xC000-0xCFFF.

    Under /A mechanism #2 is tried only where mechanism #1 finds nothing,
    and QEMU's chipsets answer #1: mechanism #2's window of ports would
    reach whatever I/O registers a device decodes there."""
    problems, notes = [], []
    for name, _ in r.lines:
        outside = [a for a in r.ports[name]
                   if not any(lo <= a[1] and a[1] + a[2] - 1 <= hi for lo, hi in PORTS)]
        if outside:
            problems.append(f'{name}: {len(outside)} accesses elsewhere, first {outside[:3]}')
        window = [a for a in r.ports[name] if name in r.whole_runs and
                  any(port in MECH2_WINDOW for port in range(a[1], a[1] + a[2]))]
        if window:
            problems.append(f'{name}: {len(window)} accesses in mechanism #2\'s window under /A, '
                            f'first {window[:3]}')
        if name not in REFUSED:
            kinds = Counter(f'{op[0]}{size * 8}' for op, _, size, _ in r.ports[name])
            notes.append(f'{name}: {len(r.ports[name])} accesses ' +
                         ' '.join(f'{k}={v}' for k, v in sorted(kinds.items())))
    problems += [f'the trace shows no port access of {name}' for name in ('windows', 'whole')
                 if not r.ports[name]]
    return problems, notes


def check_linux(r):
    """8 Linux: zobrix's output in a Linux guest of the machine, but for what its kernel sets."""
    problems, notes = [], []
    for i, (name, _) in enumerate(r.lines, 1):
        dos, linux = r.frames[name], r.linux.get(f'cmd{i}')
        if linux is None:
            problems.append(f'{name}: no run in the Linux guest')
            continue
        if linux.rc != dos.rc or linux.err.replace('zobrix: ', 'ZOBRIX.COM: ', 1) != dos.err:
            problems.append(f'{name}: Linux exit status {linux.rc}, stderr {linux.err!r}')
        more, why = kernel_differences(name, dos.out, linux.out)
        problems += more
        notes += why
    return problems, list(dict.fromkeys(notes)) or ['no line differs']


def check_report(r):
    """9 report: FFFE and the window listing, and /A FFFE and /A, load into the machine of the guest's capture.

    zobrix-sim loads ZOBRIX.COM's full dump and window listing as a machine,
    which prints them again and is the machine of the lspci capture of a
    Linux guest of the same PC, but for the registers its kernel sets; so
    do the dump and window listing under /A, played under /A, whose
    functions behind bridges and other than 0 lspci reads too."""
    problems, notes = [], []
    for switch, dump, listing in [('', 'full-before', 'windows'),
                                  ('/A ', 'whole-full-before', 'whole')]:
        with tempfile.TemporaryDirectory(prefix='zobrix-dos-report.') as work:
            more, why = report_problems(r.sim, r.frames[dump].out, r.frames[listing].out,
                                        r.capture, work, under_linux=True, whole=bool(switch))
        problems += [switch + line for line in more]
        notes += [switch + line for line in why]
    return problems, notes


def config_address(bus, slot, fn, reg):
    """Mechanism #1's CONFIG_ADDRESS of a register: the enable bit, the bus
    in bits 23-16, the device in bits 15-11, the function in bits 10-8."""
    return 0x80000000 | bus << 16 | slot << 11 | fn << 8 | reg


def watched_registers(devices):
    """(CONFIG_ADDRESS, mask) of every register that shows a window
    listing's sizing, of every function QEMU lists: the command register,
    whose decoding /A turns off for all of a function's sizings (its low
    half: the status half's bits come and go with the device's interrupt
    and errors), and each window register QEMU implements, the upper dword
    of a 64-bit one too (it holds 0 below 4 GiB, but takes the ones); a
    register that is not there reads 0 whatever is written. A PCI-to-PCI
    bridge's ROM is at 0x38; on bus 0 the listing without /A also sizes a
    bridge's bus numbers and forwarding windows (0x18-0x24, 0x30), which all
    take the ones, but for the low half of 0x1C: the secondary status,
    whose error bits the restore clears (written back as ones)."""
    watch = []
    for (bus, slot, fn), device in sorted(devices.items()):
        bridge = 'pci_bridge' in device
        offsets = set()
        for bar, region in regions(device).items():
            if bar == ROM:
                offsets.add(0x38 if bridge else 0x30)
                continue
            offsets.add(0x10 + 4 * bar)
            if region.mem64:
                offsets.add(0x14 + 4 * bar)
        if bridge and bus == 0 and fn == 0:
            offsets |= {0x18, 0x1C, 0x20, 0x24, 0x30}
        watch.append((config_address(bus, slot, fn, 0x04), 0xFFFF))
        watch += [(config_address(bus, slot, fn, off), 0xFFFF if bridge and off == 0x1C
                   else 0xFFFFFFFF) for off in sorted(offsets)]
    return watch


def check_interrupts(r):
    """10 interrupts: no timer tick during the window listings finds a register moved."""
    ticks = {m.group(1): (int(m.group(2)), int(m.group(3))) for m in TICKS.finditer(r.watched)}
    listings = [name for name, _ in interrupt_lines()]
    frames = parse_frames(r.watched)
    problems = [f'{name}: no frame' for name in listings if name not in ticks]
    problems += [f'{name}: exit status {frames[name].rc}, stderr {frames[name].err!r}'
                 for name in listings if name in frames and (frames[name].rc or frames[name].err)]
    # Each listing prints what the main boot's listing of its kind did
    # (checks 3 and 12 hold them to QEMU's account): the machine is the
    # same each time.
    first = {kind: (kind, r.frames[kind].out) for kind in LISTING_KINDS if kind in r.frames}
    for name in listings:
        if name in frames:
            model, out = first.setdefault(name.split('-')[0], (name, frames[name].out))
            if frames[name].out != out:
                problems.append(f'{name} printed other than {model}')
    notes = [f'{len(r.watch)} registers watched']
    for kind, tail in LISTING_KINDS.items():
        runs = [ticks[name] for name in listings if name.startswith(f'{kind}-') and name in ticks]
        total = sum(t for t, _ in runs)
        changed = sum(a for _, a in runs)
        found, note = tick_problems(f'window listings{tail}', len(runs), total, changed, MIN_TICKS)
        problems += found
        notes.append(note)
    return problems, notes


def check_whole_cards(r):
    """11 whole machine: every function QMP has on every bus, in the scan's order, in each /A run; /A n 3C beyond bus 0's functions 0.

    The order is depth first: a bridge's secondary bus, as the firmware
    numbered it, right after the bridge's own card line. The register
    `/A n 3C` reads is the interrupt line of the function card n names,
    as /A FFFE dumped it, and QEMU's."""
    order = scan_order(r.after)
    problems = []
    for name in r.whole_runs:
        problems += card_problems(name, r.frames[name], r.after, order)
    loc = order[r.whole - 1]
    reg = dword(dumps(r.cards('whole-full-before'))[loc], 0x3C)
    problems += selected_problems('whole-reg', r.frames['whole-reg'].out, r.whole, 0x3C, reg)
    irq = r.after[loc].get('irq')
    if irq != reg & 0xFF:
        problems.append(f'QMP has the interrupt line of {loc} at {irq}, /A FFFE {reg & 0xFF}')
    return problems, [f'{len(order)} functions on buses {sorted({b for b, _, _ in order})}, '
                      f'in order {" ".join(f"{b:02X}:{d:02X}.{f}" for b, d, f in order)}',
                      f'/A {r.whole:X} 3C: {loc[0]:02X}:{loc[1]:02X}.{loc[2]} reads {reg:08X}']


def check_whole_windows(r):
    """12 whole machine window lines: QEMU's sizes and addresses, by header layout, with /A FFFE's values."""
    return window_problems(r.cards('whole'), expected_of(r.cards('whole-full-before'), r.after))


CHECKS = [check_runs, check_cards, check_windows, check_restored, check_write, check_refused,
          check_ports, check_linux, check_report, check_interrupts, check_whole_cards,
          check_whole_windows]


def interrupt_lines():
    """The interrupts' boot's command lines: window listings only, the kinds
    in turn, so that each meets whatever the machine does meanwhile."""
    return [(f'{kind}-{i}', tail) for i in range(1, WINDOW_LISTINGS + 1)
            for kind, tail in LISTING_KINDS.items()]


# The Linux guest's pick of the function whose register `/A n 3C` reads,
# as whole_card picks it, by zobrix's own card lines (the guest's QEMU
# tells nothing of the firmware's bus numbers before it boots): typed in
# hexadecimal, in $whole.
WHOLE_CARD = r'''cards=$(zobrix /A 0 | grep '^CARD #')
line=$(echo "$cards" | grep -v ' BUS=00 ' | tail -n 1)
[ -n "$line" ] || line=$(echo "$cards" | grep -v ' FUN=0 ' | tail -n 1)
export whole=$(printf %X "$(echo "$line" | sed 's/^CARD #\([0-9]*\) .*/\1/')")
'''


def linux_job(card):
    """The part `dos` of the shared boot's job: the list run by zobrix,
    framed as cmd1, cmd2, ..., with the card's interrupt line register as
    the shared boot's prelude read it (old), and the card of `/A n 3C` as
    WHOLE_CARD picks it (whole)."""
    return WHOLE_CARD + run_job([f'zobrix{tail}' for _, tail in
                                 command_lines(card, '$old', '$whole')])


def pick_card(devices, probe):
    """(card, interrupt line register) of the card `n 3C d` writes, the
    register as the probe's header dump shows it."""
    card = interrupt_card(devices)
    dumps = {c.dev: dump_bytes(c) for c in mech1(parse_run(probe.out)[1])}
    return card, dword(dumps[bus0_slots(devices)[card - 1]], 0x3C)


def whole_card(devices):
    """The card number under /A of the function whose register `/A n 3C`
    reads: the last function behind a bridge, which no scan of bus 0
    alone reaches; on a machine without one, the last function other
    than 0, which a listing without /A does not show."""
    order = scan_order(devices)
    beyond = [loc for loc in order if loc[0]] or [loc for loc in order if loc[2]]
    return order.index(beyond[-1]) + 1


def main():
    args = command_line(__doc__, ['com', 'boot', 'sim', 'capture'], shared=True).parse_args()
    linux = shared_frames(args.keep, args.machine, 'dos')
    ensure_packages()
    with open(args.boot, 'rb') as f:
        fixture = f.read()
    with open(args.com, 'rb') as f:
        com = f.read()
    started = time.monotonic()
    with tempfile.TemporaryDirectory(prefix='zobrix-dos.') as work:
        console, _, devices = realmode_boot(args.machine, fixture, com, [('probe', ' FFFF')],
                                            work, started + 60)
        card, old = pick_card(devices, parse_frames(console)['probe'])
        whole = whole_card(devices)
        lines = command_lines(card, f'{old:X}', f'{whole:X}')
        console, trace, devices = realmode_boot(args.machine, fixture, com, lines, work,
                                                started + 120)
        watch = watched_registers(devices)
        watched, _, _ = realmode_boot(args.machine, fixture, com, interrupt_lines(), work,
                                      started + 160, watch)
        with open(os.path.join(args.keep, f'dos-console-{args.machine}.txt'), 'w',
                  newline='') as f:
            f.write(console)
    print(f'{args.machine}: real-mode boots {time.monotonic() - started:.1f} s')
    return run_checks(args.machine, CHECKS,
                      Run(args, card, old, whole, lines, console, trace, devices, linux, watch,
                          watched))


if __name__ == '__main__':
    sys.exit(main())
