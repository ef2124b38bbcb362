"""The tool's output on one machine compared with its output elsewhere:
under firmware alone and under a Linux guest's kernel, and on the machine
zobrix-sim loads from a report the tool printed in a guest."""
import difflib
import os
import re
from collections import defaultdict

from .sim import sim_run
from .tool import CARD_LINE, DUMP_ROW

# The registers a Linux guest's kernel programs, by card ID (None: any
# card), so that their dump rows read otherwise there. The firmware alone
# (SeaBIOS, OVMF) leaves them as the chipset's reset made them, or as it
# set them itself.
KERNEL_REGISTERS = {
    (None, 0x04): 'command register: the kernel turns bus mastering on for its drivers',
    (0x70008086, 0x60): 'PIIX3 PIRQA-D routing: the kernel\'s ACPI interrupt links turn '
                        'the routing off (bit 7) for the I/O APIC',
    (0x70008086, 0x80): 'PIIX3 byte 82 (DLC): the kernel\'s PIIX3 quirk turns passive '
                        'release on (bit 1)',
    (0x29188086, 0x60): 'ICH9 PIRQA-D routing: as on the PIIX3',
    (0x29188086, 0x68): 'ICH9 PIRQE-H routing: as on the PIIX3',
    (0x00011B36, 0x3C): 'PCI bridge control (byte 3E): the kernel turns SERR# forwarding '
                        'on (bit 1) where the firmware left it off',
    (0x00011B36, 0x40): 'PCI bridge SHPC capability, DWORD select (byte 42): the kernel\'s '
                        'hot-plug driver reads the controller\'s registers through it',
    (0x00011B36, 0x44): 'PCI bridge SHPC capability, DWORD data: the register last selected',
}

# QEMU's chipsets have no configuration mechanism #2: a machine file of
# one of its guests says so before lspci's text.
QEMU_MECHANISMS = 'mechanisms 1\n'


def kernel_register(ident, line):
    """The key of KERNEL_REGISTERS a dump row of the card ident falls under."""
    row = DUMP_ROW.match(line)
    off = int(row.group(1), 16) if row else None
    return next((key for key in ((ident, off), (None, off)) if key in KERNEL_REGISTERS), None)


def kernel_differences(what, firmware, linux):
    """(problems, notes) of one run's output under the firmware alone
    against the same run under Linux: equal line for line, but for the dump
    rows of KERNEL_REGISTERS, which the notes name by card and row."""
    a, b = firmware.splitlines(), linux.splitlines()
    if len(a) != len(b):
        return [f'{what}: {len(a)} lines, under Linux {len(b)}'], []
    problems, seen, card = [], defaultdict(set), None
    for x, y in zip(a, b):
        card = CARD_LINE.match(x) or card
        if x == y:
            continue
        key = kernel_register(int(card.group('id'), 16), x) if card else None
        if key and key == kernel_register(int(card.group('id'), 16), y):
            seen[(int(card.group(1)), card.group('id'), x.strip()[:4])].add(key)
        else:
            problems.append(f'{what}: {x.strip()!r}, under Linux {y.strip()!r}')
    notes = [f'CARD #{num} ID={ident} {row}: {KERNEL_REGISTERS[key]}'
             for (num, ident, row), keys in sorted(seen.items()) for key in keys]
    return problems, notes


# A loader warning: FILE:LINE: why
WARNING = re.compile(r'^(.*):(\d+): (.*)$')


def left_out(path, err):
    """(the cards the loader's warnings on the report PATH name as left
    out, problems): each must be a mechanism #2 card line, as QEMU, which
    has no mechanism #2, shows another device's I/O registers there."""
    with open(path) as f:
        lines = [line.rstrip() for line in f.read().splitlines()]
    cards, problems = set(), []
    for warning in err.splitlines():
        m = WARNING.match(warning)
        card = m and CARD_LINE.match(lines[int(m.group(2)) - 1])
        if not card or card.group(2) != '2' or not m.group(3).endswith('left out'):
            problems.append(f'the loader warns: {warning}')
        else:
            cards.add(int(card.group(1)))
    return cards, problems


def without_cards(out, cards):
    """OUT less the card lines of CARDS (numbers) and the lines under them."""
    kept, skipping = [], False
    for line in out.splitlines(keepends=True):
        card = CARD_LINE.match(line.rstrip('\n'))
        if card:
            skipping = int(card.group(1)) in cards
        if not skipping:
            kept.append(line)
    return ''.join(kept)


def report_problems(sim, dump, listing, capture, workdir, under_linux=False, text=None,
                    whole=False):
    """(problems, notes) of a report the tool printed in a guest, its full
    dump DUMP and its window listing LISTING, loaded by zobrix-sim as a
    machine: on it the tool prints both again, but for the cards the loader
    names as left out (notes), and it is the machine of the guest's lspci
    capture CAPTURE (a machine file): the same full dump and listing. With
    UNDER_LINUX the capture was taken under a Linux guest of the machine
    and the report under the firmware alone: KERNEL_REGISTERS may differ.
    TEXT is the report file where it holds more runs than DUMP and LISTING
    (appended runs, DUMP the last full dump); with CAPTURE None there is
    no capture to compare with. WHOLE: DUMP and LISTING are the runs of the
    whole-machine switch, /A FFFE and /A, which the machines play as such."""
    report = os.path.join(workdir, 'report.txt')
    with open(report, 'w', newline='') as f:
        f.write(dump + listing if text is None else text)
    problems, notes = [], []
    switch = ['/A'] if whole else []
    for what, args, printed in [('full dump', [*switch, 'FFFE'], dump),
                                ('window listing', switch, listing)]:
        mine = sim_run(sim, report, args)
        theirs = sim_run(sim, capture, args) if capture else mine
        if mine.rc or theirs.rc:
            problems.append(f'{what}: zobrix-sim exit status {mine.rc} on the report '
                            f'({mine.err.strip()}), {theirs.rc} on the capture ({theirs.err.strip()})')
            continue
        gone, trouble = left_out(report, mine.err)
        if args != switch:  # the loader warns alike on every run
            problems += trouble
            notes += [w.replace(report, 'report') for w in mine.err.splitlines()]
        if mine.out != without_cards(printed, gone):
            problems.append(f'{what}: the report\'s machine prints otherwise than the report:\n' +
                            '\n'.join(difflib.unified_diff(
                                without_cards(printed, gone).splitlines(),
                                mine.out.splitlines(), 'report', 'its machine', lineterm='',
                                n=1)))
        if under_linux:
            more, why = kernel_differences(what, mine.out, theirs.out)
            problems += more
            notes += [f'{what}: {line}' for line in why]
        elif mine.out != theirs.out:
            problems.append(f'{what}: the report\'s machine is not the capture\'s:\n' + '\n'.join(
                difflib.unified_diff(mine.out.splitlines(), theirs.out.splitlines(), 'report',
                                     'capture', lineterm='', n=1)))
    return problems, notes
