#!/usr/bin/env python3
"""The boot image under UEFI: OVMF starts \\EFI\\BOOT\\BOOTX64.EFI from it
as a USB stick on q35, with no UEFI shell, and lines are typed on COM1.

  boot_efi.py --image FILE --sim FILE [--keep DIR] MACHINE

The machine (guest.sh's device mix, every device without an option ROM)
gets an xHCI controller with the image as a removable USB stick, the only
boot device. QEMU's account of the same devices comes over QMP: the
device list before the firmware runs, the windows and interrupt lines
after the session. One boot serves every check:

  1 the session: a greeting with a line end and no prompt in it, then
    the prompt; each line echoed with CR LF, the run's output in CR LF
    lines, then at once the prompt; no pause and no escape sequence on
    COM1; the time from the firmware's hand-over to the prompt
  2 card lines of every run: the bus-0 function-0 devices of QMP;
    mechanism #2 cards exactly where a mapped I/O BAR covers the ports
    the window reads
  3 FFFE: every card's IDs, class, interrupt pin and line and mapped BARs
    as QMP has them; the window listing changes no byte
  4 window lines: QEMU's BAR sizes and types with the register values of
    the dump; every mapped BAR's base equals QEMU's address
  5 `1 4` and `n 3C d`: the dump's value; the value written shows in the
    next dump and in QEMU's interrupt line, nothing else changes
  6 refused lines (the golden table's, as typed at the prompt): the
    banner and one message that quotes the refused word
  7 ZOBRIX.TXT, read with mtools: every run's standard output, as shown,
    in the order typed; messages shown, not kept; the image as built
    holds no ZOBRIX.TXT
  8 a line typed on the PC's keyboard (QMP's send-key), the window
    listing: paused on the screen, a key going on; COM1 shows no pause
    and the run as typed on COM1
  9 the report: zobrix-sim loads ZOBRIX.TXT as a machine and prints the
    last dump and the window listing again

--keep DIR leaves the console log and the QMP replies there. Exit status:
0 all checks pass, 1 a check fails, 77 skipped (packages missing, not
root).
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

from harness.checks import (NEW_LINE, line_written, mech2_notes, run_checks, scan_problems,
                            selected_problems, window_problems)
from harness.guest import Frame, command_line, ensure_packages, sim_run
from harness.pci import expected_windows
from harness.qmp import bus0_slots, devices_at_reset, interrupt_card, io_ranges, launch, query_pci
from harness.qmp import regions
from harness.reports import left_out, without_cards
from harness.session import (Console, REPORT, keyboard_line, report_file, session,
                             split_runs)
from harness.shell import OVMF
from harness.tool import (BANNER, command_tail, dump_bytes, dword, mech1, mech2_owners, parse_run,
                          refusal_prefix, refused_cases)

# The stick: the image on a removable USB mass-storage device behind an
# xHCI controller, the first and only boot device.
def stick(image):
    return ['-device', 'qemu-xhci,id=xhci',
            '-drive', f'file={image},format=raw,if=none,id=stick',
            '-device', 'usb-storage,bus=xhci.0,drive=stick,removable=on,bootindex=0']


# OVMF's last line before it starts the boot option's program.
HAND_OVER = 'BdsDxe: starting '
# The rows of OVMF's text console on QEMU's standard VGA: the largest mode
# that the graphics console and the serial terminal share, 100 by 31.
SCREEN_ROWS = 31
# The pager's pause, which a line typed on COM1 never gets.
MORE = '-- more --'
# The golden table's refused command lines that a typed line can carry.
REFUSED = {f'refuse-{c.name}': c.args for c in refused_cases() if command_tail(c.args) is not None}


def lines(pick):
    """(name, line typed) of the session, in order."""
    return [('full', 'FFFE'), ('windows', ''), ('full-again', 'FFFE'), ('read', '1 4'),
            ('write', f'{pick:X} 3C {NEW_LINE:X}'),
            *((name, command_tail(args)) for name, args in REFUSED.items()),
            ('full-written', 'FFFE')]


class Boot:
    """Everything one boot produced."""

    def __init__(self, args, image, workdir, deadline):
        self.machine, self.sim, self.workdir = args.machine, args.sim, workdir
        self.built = args.image
        self.before = devices_at_reset(args.machine, workdir, deadline, roms=False,
                                       extra=stick(image))
        self.slots = bus0_slots(self.before)
        self.pick = interrupt_card(self.before)
        self.names = lines(self.pick)
        proc, qmp = launch(args.machine, ['-bios', OVMF, '-serial', 'stdio', *stick(image)],
                           workdir, deadline, roms=False, stdin=subprocess.PIPE,
                           stdout=subprocess.PIPE)
        try:
            self.console = Console(proc, deadline)
            self.greeting, runs = session(self.console, [line for _, line in self.names])
            keyboard, self.pauses, self.unpaused = keyboard_line(self.console, qmp, ['ret'],
                                                                 SCREEN_ROWS)
            self.after = query_pci(qmp)
            qmp.run('quit')
        finally:
            proc.kill()
            proc.communicate()
        self.names.append(('keyboard', keyboard.line))
        self.runs = {name: run for (name, _), run in zip(self.names, runs + [keyboard])}
        self.report = report_file(image)

    def out(self, name):
        """What a run showed after the echo of its line."""
        run = self.runs[name]
        return run.shown[len(run.line) + 2:]

    def cards(self, name):
        return parse_run(self.out(name))[1]

    def dumps(self, name):
        """Device -> the configuration bytes of a full dump."""
        return {c.dev: dump_bytes(c) for c in mech1(self.cards(name))}


def check_session(b):
    """1 the session: greeting, echo, CR LF lines, the prompt at once, no pause on COM1"""
    start = b.greeting.find(HAND_OVER)
    greeting = b.greeting[b.greeting.find('\n', start) + 1:] if start >= 0 else ''
    problems = []
    if start < 0 or REPORT not in greeting or not greeting.endswith('\r\n'):
        problems.append(f'greeting after the hand-over: {greeting!r}')
    for name, run in b.runs.items():
        out = b.out(name)
        if not run.shown.startswith(run.line + '\r\n'):
            problems.append(f'{name}: {run.line!r} echoed as {run.shown[:len(run.line) + 2]!r}')
        if not out.endswith('\r\n') or re.search(r'(?<!\r)\n|\r(?!\n)', out):
            problems.append(f'{name}: line ends other than CR LF, or text before the prompt')
        if '\x1b' in out or MORE in out:
            problems.append(f'{name}: an escape sequence or a pause on COM1')
    ready = b.console.arrival(len(b.greeting))
    handed = b.console.arrival(b.console.text.find(HAND_OVER)) if start >= 0 else ready
    return problems, [f'the prompt {1000 * (ready - handed):.0f} ms after the firmware handed '
                      f'over ({ready:.1f} s after QEMU started); the session took '
                      f'{b.runs["full-written"].at - ready:.1f} s']


SCAN_RUNS = ['full', 'windows', 'full-again', 'read', 'write', 'full-written']


def check_card_lines(b):
    """2 card lines of every run: QMP's bus-0 devices, mechanism #2 where I/O BARs are"""
    qmp = [(s, d['id']['device'] << 16 | d['id']['vendor'])
           for s in b.slots for d in [b.before[(0, s, 0)]]]
    owners = mech2_owners(io_ranges(b.after))
    problems = []
    for name in SCAN_RUNS:
        problems += scan_problems(name, Frame(b.out(name), '', 0), qmp, sorted(owners))
    return problems, mech2_notes(b.cards('windows'), owners)


def qmp_bytes(device):
    """{offset: byte} of what QMP tells of a device's configuration space:
    IDs, class, interrupt line and pin, the mapped BARs' addresses and types."""
    known = {0x00: device['id']['vendor'] | device['id']['device'] << 16,
             0x08: device['class_info']['class'] << 16}
    for r in device['regions']:
        if r['bar'] < 6 and r['address'] != -1:
            low = r['address'] & 0xFFFFFFFF
            known[0x10 + 4 * r['bar']] = low | 1 if r['type'] == 'io' else \
                low | (4 if r.get('mem_type_64') else 0) | (8 if r.get('prefetch') else 0)
            if r.get('mem_type_64'):
                known[0x14 + 4 * r['bar']] = r['address'] >> 32
    masks = {0x08: 0xFFFF0000}
    out = {off + i: (val >> 8 * i) & 0xFF for off, val in known.items() for i in range(4)
           if masks.get(off, 0xFFFFFFFF) >> 8 * i & 0xFF}
    out[0x3D] = device.get('irq_pin', 0)
    if out[0x3D]:  # QMP gives the interrupt line of devices with a pin
        out[0x3C] = device['irq']
    return out


def check_dumps(b):
    """3 FFFE: QMP's IDs, class, interrupt line and BARs; the window listing changes nothing"""
    problems = [] if b.out('full-again') == b.out('full') else [
        'FFFE after the window listing differs from FFFE before it']
    for dev, data in b.dumps('full-written').items():
        for off, want in sorted(qmp_bytes(b.after[(0, dev, 0)]).items()):
            if data[off] != want:
                problems.append(f'device {dev:02X} byte {off:02X}: {data[off]:02X}, QMP {want:02X}')
    return problems, []


def check_windows(b):
    """4 window lines: QEMU's sizes and types, the dump's register values"""
    dumps = b.dumps('full')
    return window_problems(b.cards('windows'), lambda card: expected_windows(
        dumps[card.dev], regions(b.after[(0, card.dev, 0)])))


def check_read_write(b):
    """5 1 4 and n 3C d: the dump's values; the write in the next dump and QEMU's line"""
    dumps, slot = b.dumps('full'), b.slots[b.pick - 1]
    old = dword(dumps[slot], 0x3C)
    new = line_written(old)
    problems = selected_problems('read', b.out('read'), 1, 0x04, dword(dumps[b.slots[0]], 0x04))
    problems += selected_problems('write', b.out('write'), b.pick, 0x3C, old, new)
    expect = dict(dumps)
    expect[slot] = dumps[slot][:0x3C] + bytes([NEW_LINE]) + dumps[slot][0x3D:]
    written = b.dumps('full-written')
    problems += [f'full-written: device {d:02X} differs from the first dump' for d in expect
                 if written.get(d) != expect[d]]
    irq = b.after[(0, slot, 0)].get('irq')
    if irq != NEW_LINE:
        problems.append(f'QMP interrupt line {irq}, want {NEW_LINE}')
    return problems, [f'card {b.pick:X} = device {slot:02X}: 3C {old:08X} -> {new:08X}']


def check_refused(b):
    """6 refused lines: the banner and one message quoting the refused word"""
    problems, notes = [], []
    for name, args in REFUSED.items():
        out = b.out(name).splitlines()
        message = [line for line in out if line not in BANNER]
        if len(message) != 1 or not message[0].startswith(refusal_prefix('ZOBRIX', args)) or \
                [line for line in out if line != message[0]] != BANNER:
            problems.append(f'{name}: {b.out(name)!r}')
        notes += message[:1]
    return problems, notes


def check_report_file(b):
    """7 ZOBRIX.TXT: each run's standard output as shown, messages left out"""
    if report_file(b.built) is not None:
        return [f'the image as built holds {REPORT}'], []
    if b.report is None:
        return [f'no {REPORT} on the stick'], []
    kept = split_runs(b.report.decode('latin-1'))
    problems = [] if len(kept) == len(b.names) else [
        f'{REPORT} holds {len(kept)} runs, {len(b.names)} were typed']
    for (name, _), piece in zip(b.names, kept):
        shown = b.out(name)
        want = ''.join(line for line in shown.splitlines(keepends=True)
                       if name not in REFUSED or line.rstrip('\r\n') in BANNER)
        if piece != want:
            problems.append(f'{name}: {REPORT} keeps {len(piece)} bytes, {len(want)} are its '
                            f'standard output')
    return problems, [f'{REPORT}: {len(b.report)} bytes, {len(kept)} runs']


def check_keyboard(b):
    """8 a line typed on the keyboard: paused on the screen alone, shown on COM1 as typed there"""
    problems = [] if b.pauses and not b.unpaused else [
        f'the window listing typed on the keyboard: {b.pauses} pauses, '
        f'{"and" if b.unpaused else "no"} screenful with no pause']
    if b.runs['keyboard'].shown != b.runs['windows'].shown:
        problems.append('COM1 shows the window listing typed on the keyboard otherwise than '
                        'typed on COM1')
    return problems, [f'the window listing typed on the keyboard took {b.pauses} pauses']


def check_replay(b):
    """9 the report: zobrix-sim on ZOBRIX.TXT prints the last dump and the listing again"""
    path = os.path.join(b.workdir, REPORT)
    with open(path, 'wb') as f:
        f.write(b.report or b'')
    problems, notes = [], []
    for name, args in [('full-written', ['FFFE']), ('windows', [])]:
        again = sim_run(b.sim, path, args)
        gone, trouble = left_out(path, again.err)
        want = without_cards(b.out(name).replace('\r\n', '\n'), gone)
        if again.rc or trouble or again.out != want:
            problems.append(f'{name}: zobrix-sim exit status {again.rc}, {trouble}, '
                            f'{"the same" if again.out == want else "other"} output')
        notes += [f'{name}: {w.replace(path, REPORT)}' for w in again.err.splitlines()]
    return problems, notes


def main():
    args = command_line(__doc__, ['image', 'sim']).parse_args()
    ensure_packages()
    started = time.monotonic()
    with tempfile.TemporaryDirectory(prefix='zobrix-boot-efi.') as work:
        image = os.path.join(work, 'stick.img')
        shutil.copy(args.image, image)
        b = Boot(args, image, work, started + 150)
        if args.keep:
            os.makedirs(args.keep, exist_ok=True)
            with open(os.path.join(args.keep, f'boot-efi-console-{args.machine}.log'), 'w',
                      encoding='latin-1') as f:
                f.write(b.console.text)
            with open(os.path.join(args.keep, f'boot-efi-qmp-{args.machine}.json'), 'w') as f:
                json.dump({'before': list(b.before.values()), 'after': list(b.after.values())},
                          f, indent=1)
        print(f'{args.machine}: booted and ran {len(b.runs)} lines in '
              f'{time.monotonic() - started:.1f} s')
        checks = [check_session, check_card_lines, check_dumps, check_windows, check_read_write,
                  check_refused, check_report_file, check_keyboard, check_replay]
        return run_checks(args.machine, checks, b)


if __name__ == '__main__':
    sys.exit(main())
