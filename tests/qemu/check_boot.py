#!/usr/bin/env python3
"""zobrix.img booted by SeaBIOS or OVMF in QEMU from a floppy or a USB stick, and typed at.

  check_boot.py --image zobrix.img --sim FILE --capture FILE --medium MEDIUM
                [--keep DIR] MACHINE

MEDIUM: floppy (BIOS drive 00h, read by cylinder, head and sector),
stick-64M (the image at the start of a 64 MB USB stick, as dd leaves it,
which SeaBIOS boots as a hard disk, 80h, read with the extended calls) or
efi-stick (the same stick, removable, from which OVMF starts
\EFI\BOOT\BOOTX64.EFI with no UEFI shell). The machine is guest.sh's
device mix; with a stick, a USB controller more (xHCI: SeaBIOS's UHCI
driver takes seconds a run) and, under SeaBIOS, 8 MB of memory, which is
not the machine of the guest's capture: checks 8 and 11 compare with the
capture on the floppy only. On the floppy and under OVMF one line more is
typed on the keyboard for check 9. One boot serves every check: the lines
below are typed over COM1 while QEMU's debug console (SeaBIOS) or COM1
(OVMF) tells when the firmware hands over. Checked:

  1 start: the built image holds no ZOBRIX.TXT; the firmware boots it
    from MEDIUM; the greeting ends with CR LF and holds no prompt; the prompt
    within a second of the hand-over; no configuration register written
    (QEMU's trace) from the hand-over to the first line typed
  2 lines: each echoed as typed (Backspace as BS, blank, BS), Enter as
    CR LF, then the run's output in CR LF lines, then at once the prompt;
    the last line, "Restart", resets the PC
  3 card lines: QMP's bus-0 function-0 devices, in slot order, in every run
  4 window lines: QEMU's sizes and addresses (harness/pci.py's account)
  5 nothing lost: FFFE identical before and after the window listing, and
    after the writes and refused lines
  6 n 3C d: read back, put back; QMP's interrupt line after the runs
  7 refused lines (tests/data/golden/refused.txt): the banner alone in the
    report, and after it one line on the screen naming ZOBRIX
  8 Linux: FFFE as zobrix-sim prints it on the capture of a Linux guest
    of the machine, but for the registers its kernel programs
  9 paging: the keyboard's line stops after each screenful (rows - 1
    lines) until a key; COM1 never sees the pause's text
 10 ZOBRIX.TXT: every run's standard output as printed, in the order of
    the lines, nothing else; fsck.fat finds the volume clean
 11 replay: ZOBRIX.TXT, every run, loaded by zobrix-sim prints the last
    full dump and the window listing again, and is the machine of the
    guest's capture; saved as lspci's text, lspci -F decodes every card

--keep DIR leaves the COM1 transcript, SeaBIOS's debug output and
ZOBRIX.TXT there. Exit status: 0 all checks pass, 1 a check fails, 77
skipped (QEMU or mtools missing).
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

from harness.boot import MEDIA, OVMF_FIRMWARE, PROMPT, RESTART, Pc, echo, medium_options
from harness.checks import (NEW_LINE, line_written, refused_problems, run_checks, scan_problems,
                            selected_problems, window_problems)
from harness.frames import Frame
from harness.guest import SKIP
from harness.options import command_line
from harness.pci import expected_windows
from harness.qmp import bus0_slots, interrupt_card, io_ranges, query_pci, regions
from harness.reports import kernel_differences, report_problems, without_cards
from harness.shell import OVMF
from harness.sim import sim_run
from harness.tool import (BANNER, command_tail, dump_bytes, dword, mech1, mech2, mech2_owners,
                          parse_run, refused_cases)

STICK_BYTES = 64 << 20
PROMPT_WITHIN = 1.0
# The keys of the keyboard's line (QEMU's key codes), and the key that ends a pause.
KEYBOARD_LINE = ('keyboard', 'ffff', ['f', 'f', 'f', 'f', 'ret'])
GO_ON = 'spc'
# The golden table's refused command lines that a typed line can carry.
REFUSED = {f'refuse-{c.name}': command_tail(c.args) for c in refused_cases()
           if command_tail(c.args) is not None}
ARGS = {f'refuse-{c.name}': c.args for c in refused_cases()}


def session(pc, card_line_of, keyboard):
    """[(name, typed, transcript of the line: echo, output, prompt)] and
    the pauses of the keyboard's line. card_line_of(outputs) gives the
    card and interrupt line `n 3C d` writes once the first FFFE is in."""
    pc.prompts(1)
    done, n = [], 1

    def line(name, typed):
        nonlocal n
        start = len(pc.serial)
        pc.type(typed)
        n += 1
        pc.prompts(n)
        done.append((name, typed, pc.serial[start:].decode('latin-1')))
    line('full-before', 'FFFE')
    card, old = card_line_of(done[0][2])
    for name, typed in [('windows', ''), ('full-after-windows', 'FFFE'), ('edited', '12\b\b1 4'),
                        ('nrd-write', f'{card:X} 3C {NEW_LINE:X}'),
                        ('nrd-restore', f'{card:X} 3C {old:X}'), ('reg-restored', f'{card:X} 3C'),
                        *REFUSED.items(), ('full-end', 'FFFE')]:
        line(name, typed)
    if not keyboard:
        return card, old, done, []
    name, typed, keys = KEYBOARD_LINE
    start = len(pc.serial)
    pc.keys(keys)
    pauses = []

    def shown():  # the run's lines on COM1 so far, less the Enter's line end
        return pc.serial[start:].count(b'\n') - 1
    while True:
        page = pc.firmware.rows - 1 + (abs(pauses[-1]) if pauses else 0)
        pc.until(lambda: pc.serial.count(PROMPT) > n or shown() >= page, 'the keyboard line')
        if pc.serial.count(PROMPT) > n:
            pc.prompts(n + 1)
            break
        # a pause: COM1 stays silent there until the key
        pauses.append(shown() if pc.quiet() else -shown())
        pc.keys([GO_ON])
    done.append((name, typed, pc.serial[start:].decode('latin-1')))
    return card, old, done, pauses


def pieces(done):
    """name -> (echo, output) of each line's transcript."""
    out = {}
    for name, typed, text in done:
        e = echo(typed)
        out[name] = (text[:len(e)], text[len(e):-len(PROMPT)])
    return out


def report_runs(text):
    """ZOBRIX.TXT as the runs it holds: each begins with the banner's first line."""
    first = '\r\n'.join(BANNER[:2]) + '\r\n'
    starts = [m.start() for m in re.finditer(re.escape(first), text)]
    return [text[a:b] for a, b in zip(starts, starts[1:] + [len(text)])]


class Boot:
    """What one boot produced."""

    def __init__(self, args, fresh, pc, card, old, done, pauses, devices, report, fsck, reset,
                 writes):
        self.args, self.fresh, self.card, self.old, self.reset = args, fresh, card, old, reset
        # The configuration writes from the hand-over to the first line, and after it.
        self.early_writes = [w for t, w in writes
                             if pc.handover_clock <= t < pc.first_line_clock]
        self.later_writes = [w for t, w in writes if t >= pc.first_line_clock]
        self.greeting = pc.serial[:pc.serial.find(PROMPT)].decode('latin-1')
        self.debug, self.handover, self.prompt_at = pc.debug, pc.handover, pc.prompt_at
        self.done, self.pauses, self.after, self.report, self.fsck = \
            done, pauses, devices, report, fsck
        self.pieces = pieces(done)
        self.runs = dict(zip((name for name, _, _ in done), report_runs(report)))
        self.slots = bus0_slots(devices)

    def frame(self, name):
        """The run's Frame: standard output from ZOBRIX.TXT, standard error
        what the screen showed after it; the exit status as its text says."""
        out = self.runs.get(name, '')
        shown = self.pieces[name][1]
        err = shown[len(out):] if shown.startswith(out) else shown
        unix = out.replace('\r\n', '\n'), err.replace('\r\n', '\n')
        return Frame(*unix, 2 if err else 0)

    def cards(self, name):
        return parse_run(self.frame(name).out)[1]


def check_start(b):
    """1 start: no ZOBRIX.TXT as built, the medium booted, the greeting, the prompt within a second, no write before the first line."""
    problems = [] if not b.fresh else [f'the built image holds ZOBRIX.TXT: {b.fresh!r}']
    medium = MEDIA[b.args.medium]
    if medium.booted_from not in (b.greeting.encode('latin-1') if medium.firmware.on_com1
                                  else b.debug):
        problems.append(f'the firmware did not say {medium.booted_from.decode()}')
    if not b.greeting.endswith('\r\n') or not b.greeting.strip():
        problems.append(f'greeting {b.greeting!r}')
    took = b.prompt_at - b.handover if b.handover else None
    if took is None or took > PROMPT_WITHIN:
        problems.append(f'the prompt {took} s after the hand-over, want at most {PROMPT_WITHIN}')
    if b.early_writes or not b.later_writes:
        problems.append(f'configuration writes before the first line: {b.early_writes[:3]}; '
                        f'after it: {len(b.later_writes)} (none: QEMU\'s trace is not read)')
    return problems, [f'no configuration write before the first line, '
                      f'{len(b.later_writes)} after it',f'prompt {took:.3f} s after the firmware\'s '
                      f'"{medium.firmware.handover.decode().strip()}"' if took else '']


def check_lines(b):
    """2 lines: echo, CR LF, output in CR LF lines, the prompt at once; Restart resets."""
    problems = []
    for name, typed, text in b.done:
        got, shown = b.pieces[name]
        if name != KEYBOARD_LINE[0] and got != echo(typed):
            problems.append(f'{name}: echo {got!r}, want {echo(typed)!r}')
        if not shown.endswith('\r\n') or shown.count('\n') != shown.count('\r\n') or \
                shown.count('\r') != shown.count('\n') or '\x1b' in shown:
            problems.append(f'{name}: not CR LF lines alone before the prompt: {shown[-80:]!r}')
    if not b.reset:
        problems.append(f'"{RESTART}" did not reset the PC')
    return problems, [f'{len(b.done)} lines typed; "{RESTART}" resets the PC']


def check_cards(b):
    """3 card lines: QMP's bus-0 function-0 devices, mechanism #2 where I/O BARs are."""
    want = [(s, b.after[(0, s, 0)]['id']['device'] << 16 | b.after[(0, s, 0)]['id']['vendor'])
            for s in b.slots]
    mech2_devs = sorted(mech2_owners(io_ranges(b.after)))
    problems = []
    for name, _, _ in b.done:
        if name not in REFUSED:
            problems += scan_problems(name, b.frame(name), want, mech2_devs)
    return problems, [f'DEV:ID {" ".join(f"{d:02X}:{i:08X}" for d, i in want)}']


def firmware_dumps(b):
    return {card.dev: dump_bytes(card) for card in mech1(b.cards('full-before'))}


def check_windows(b):
    """4 window lines: QEMU's sizes and addresses, the firmware's registers."""
    firmware = firmware_dumps(b)
    return window_problems(b.cards('windows'), lambda card: expected_windows(
        firmware[card.dev], regions(b.after[(0, card.dev, 0)])))


def configuration(out):
    """A run's output less its mechanism #2 cards: on QEMU, which has no
    mechanism #2, they show another device's I/O registers (with a stick,
    the USB controller's frame counter among them), not a configuration."""
    return without_cards(out, {c.num for c in mech2(parse_run(out)[1])})


def check_restored(b):
    """5 nothing lost: FFFE identical before and after the window listing, and at the end."""
    before = configuration(b.frame('full-before').out)
    return [f'{name} differs from full-before' for name in ('full-after-windows', 'full-end')
            if configuration(b.frame(name).out) != before], []


def check_write(b):
    """6 n 3C d and the edited 1 4: read back, put back; QMP's interrupt line."""
    new = line_written(b.old)
    problems = []
    for name, before, after in [('nrd-write', b.old, new), ('nrd-restore', new, b.old),
                                ('reg-restored', b.old, None)]:
        problems += selected_problems(name, b.frame(name).out, b.card, 0x3C, before, after)
    first = b.cards('full-before')[0]
    problems += selected_problems('edited', b.frame('edited').out, 1, 4,
                                  dword(dump_bytes(first), 4))
    irq = b.after[(0, b.slots[b.card - 1], 0)].get('irq')
    if irq != b.old & 0xFF:
        problems.append(f'QMP interrupt line after the runs {irq}, want {b.old & 0xFF}')
    return problems, [f'card {b.card:X}: 3C {b.old:08X} -> {new:08X} -> {b.old:08X}']


def check_refused(b):
    """7 refused lines: the banner alone kept, one line shown after it."""
    problems = []
    for name in REFUSED:
        problems += refused_problems(name, b.frame(name), 'ZOBRIX', ARGS[name])
    return problems, [f'{len(REFUSED)} refused lines']


def check_linux(b):
    """8 Linux: FFFE as on the capture of a Linux guest, but for what its kernel sets."""
    theirs = sim_run(b.args.sim, b.args.capture, ['FFFE'])
    return kernel_differences('full-before', configuration(b.frame('full-before').out),
                              theirs.out)


def check_paging(b):
    """9 paging: the keyboard's line stops every screenful until a key; COM1 shows no pause."""
    shown = b.pieces[KEYBOARD_LINE[0]][1]
    lines = shown.count('\n')
    page = MEDIA[b.args.medium].firmware.rows - 1
    want = [page * k for k in range(1, (lines - 1) // page + 1)]
    problems = [] if b.pauses == want else [f'paused after lines {b.pauses}, want {want}']
    if '-- more --' in shown:
        problems.append('the pause shows on COM1')
    serial_lines = [n for n, _, t in b.done if n != KEYBOARD_LINE[0]]
    return problems, [f'{lines} lines, paused after {b.pauses}; {len(serial_lines)} COM1 lines '
                      'ran through']


def check_report(b):
    """10 ZOBRIX.TXT: each run's standard output as printed, in order; fsck.fat clean."""
    problems = []
    names = [name for name, _, _ in b.done]
    got = report_runs(b.report)
    if len(got) != len(names) or ''.join(got) != b.report:
        problems.append(f'{len(got)} runs in ZOBRIX.TXT for {len(names)} lines, or text '
                        'before the first')
    for name in names:
        if not b.pieces[name][1].startswith(b.runs.get(name, '\0')):
            problems.append(f'{name}: ZOBRIX.TXT holds otherwise than the screen showed')
    if b.fsck is not None and b.fsck.returncode:
        problems.append(f'fsck.fat: {b.fsck.stdout}')
    return problems, [f'{len(b.report)} bytes', 'fsck.fat: ' + (
        'clean' if b.fsck else 'not installed, not checked')]


def check_replay(b):
    """11 replay: ZOBRIX.TXT loads as a machine that prints the last FFFE and the window listing again.

    Every run of the file loads, the register writes among them; on the
    floppy's machine it is the machine of the guest's capture too (the
    stick's has a USB controller more, and its i440FX's DRAM row
    boundaries, 0x54-0x57, follow its memory size). Then the guide's
    replay: saved as lspci's text, which lspci -F decodes, every card."""
    capture = b.args.capture if b.args.medium == 'floppy' else None
    with tempfile.TemporaryDirectory(prefix='zobrix-boot-report.') as work:
        problems, notes = report_problems(b.args.sim, b.frame('full-end').out,
                                          b.frame('windows').out, capture, work,
                                          under_linux=True, text=b.report)
        report, saved = os.path.join(work, 'ZOBRIX.TXT'), os.path.join(work, 'pc.pci')
        with open(report, 'w', newline='') as f:
            f.write(b.report)
        save = subprocess.run([b.args.sim, '--machine', report, '--save', saved],
                              capture_output=True, text=True)
        lspci = subprocess.run(['lspci', '-F', saved, '-vv'], capture_output=True, text=True)
    decoded = [line.split()[0] for line in lspci.stdout.splitlines() if line[:1].isalnum()]
    missing = [f'00:{s:02x}.0' for s in b.slots if f'00:{s:02x}.0' not in decoded]
    if save.returncode or lspci.returncode or missing:
        problems.append(f'--save: status {save.returncode}; lspci -F: status {lspci.returncode}, '
                        f'{lspci.stderr.strip()}; cards it does not show: {missing}')
    return problems, notes + [f'lspci -F decodes {len(decoded)} functions']


CHECKS = [check_start, check_lines, check_cards, check_windows, check_restored, check_write,
          check_refused, check_linux, check_paging, check_report, check_replay]
STICK_CHECKS = [c for c in CHECKS if c not in (check_linux, check_paging)]
# Under OVMF the stick's key events tell the keyboard from COM1 apart.
EFI_STICK_CHECKS = [c for c in CHECKS if c is not check_linux]


def card_line_of(devices):
    """The card `n 3C d` writes and its interrupt line register, from the first FFFE."""
    card = interrupt_card(devices)

    def pick(transcript):
        out = transcript[len(echo('FFFE')):-len(PROMPT)].replace('\r\n', '\n')
        dumps = {c.dev: dump_bytes(c) for c in mech1(parse_run(out)[1])}
        return card, dword(dumps[bus0_slots(devices)[card - 1]], 0x3C)
    return pick


def mtools(*args):
    return subprocess.run(args, capture_output=True)


def main():
    ap = command_line(__doc__, ['image', 'sim', 'capture'])
    ap.add_argument('--medium', required=True, choices=sorted(MEDIA))
    args = ap.parse_args()
    missing = [p for p in ('qemu-system-x86_64', 'mcopy') if not shutil.which(p)]
    if MEDIA[args.medium].firmware == OVMF_FIRMWARE and not os.path.exists(OVMF):
        missing.append(OVMF)
    if missing:
        print(f'SKIPPED: {" and ".join(missing)} not installed')
        return SKIP
    started = time.monotonic()
    with tempfile.TemporaryDirectory(prefix='zobrix-boot.') as work:
        image = os.path.join(work, 'medium.img')
        shutil.copyfile(args.image, image)
        if args.medium != 'floppy':
            os.truncate(image, STICK_BYTES)
        fresh = mtools('mtype', '-i', image, '::ZOBRIX.TXT').stdout
        pc = Pc(args.machine, medium_options(args.medium, image), work, started + 120,
                MEDIA[args.medium].firmware)
        try:
            devices = query_pci(pc.qmp)
            checks = {'floppy': CHECKS, 'efi-stick': EFI_STICK_CHECKS}.get(args.medium,
                                                                           STICK_CHECKS)
            card, old, done, pauses = session(pc, card_line_of(devices), check_paging in checks)
            devices, reset = pc.restart()
        finally:
            pc.proc.kill()
        writes = pc.config_writes()
        report = mtools('mtype', '-i', image, '::ZOBRIX.TXT').stdout.decode('latin-1')
        fsck = subprocess.run(['fsck.fat', '-n', image], capture_output=True, text=True) \
            if shutil.which('fsck.fat') else None
        if args.keep:
            os.makedirs(args.keep, exist_ok=True)
            for name, data in [('com1', pc.serial), ('seabios', pc.debug),
                               ('ZOBRIX.TXT', report.encode('latin-1'))]:
                with open(os.path.join(args.keep, f'boot-{args.medium}-{name}'), 'wb') as f:
                    f.write(data)
    print(f'{args.machine} {args.medium}: boot and {len(done)} lines in '
          f'{time.monotonic() - started:.1f} s')
    return run_checks(f'{args.machine} {args.medium}', checks,
                      Boot(args, fresh, pc, card, old, done, pauses, devices, report, fsck, reset,
                           writes))


if __name__ == '__main__':
    sys.exit(main())
