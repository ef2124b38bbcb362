#!/usr/bin/env python3
"""ZOBRIX.EFI's window listings with the firmware's timer events running.

  efi_interrupts.py --efi FILE --ticks FILE [--keep DIR] MACHINE

OVMF boots from a FAT folder (fs0:) holding ZOBRIX.EFI, TICKS.EFI
(efi_ticks.cpp) and a startup.nsh that runs TICKS.EFI: it makes the
firmware's timer fast, sets a periodic timer event at TPL_NOTIFY that
reads the command register and every window register of every function
on each tick (CONFIG_ADDRESS saved and put back, as a driver's timer event
would), and runs the window listing, without and with /A, again and again:
ZOBRIX.EFI started as the shell starts it, its output kept. Checked:

  1 every listing ran (exit status 0, nothing on stderr), each kind
    printing what its first did, cards and windows; enough ticks came in
    each kind to meet a sizing that let them in, and not one found a
    register other than the firmware left it, which it would between a
    sizing's all-ones write and its restore, or under /A while a
    function's decoding is off, if ZOBRIX.EFI let the timer's events in
    there

--keep DIR leaves the console log there. Exit status: 0 all checks pass,
1 a check fails, 77 skipped (packages missing, not root).
"""
import os
import re
import sys
import tempfile
import time

from harness.checks import run_checks, tick_problems
from harness.guest import ensure_packages
from harness.options import command_line
from harness.shell import frame, run_script, script_frames

TICKS = re.compile(r'TICKS (\w+) (\d+) (\d+) (\d+) (\d+)')
WATCHED = re.compile(r'watched (\d+)')
LISTING = re.compile(r'LISTING (\w+)\n(.*?)LISTING END\n', re.S)
KINDS = {'windows': 'window listings', 'whole': 'window listings /A'}
# With a hold that let the timer's events in (port_hold and port_release
# doing nothing), each kind saw some 4,300 to 6,400 ticks a boot; of the
# listings without /A, whose holds span one register's sizing, about one
# tick in 170 (one in 340 at worst) found a register moved (15 to 44 a
# boot), of those with /A, whose command registers show the whole of a
# function's sizings, one in 26 (one in 33 at worst; 169 to 258 a boot).
# With the hold, 4,300 to 6,700 ticks came in each kind.  Of MIN_TICKS
# ticks of each kind, all would miss with a chance below one in 10^20; the
# listings without /A alone, one in 300.
MIN_TICKS = 2000


def check_ticks(frames):
    """1 the listings ran, ticks came, and none found a register moved"""
    f = frames['ticks']
    out = f.out.replace('\r', '')
    counts = {m.group(1): tuple(map(int, m.groups()[1:])) for m in TICKS.finditer(out)}
    watched = WATCHED.search(out)
    if f.rc or f.err or set(counts) != set(KINDS) or not watched:
        return [f'TICKS.EFI: status {f.rc:#x}, printed {f.out!r}, stderr {f.err!r}'], []
    listings = dict(LISTING.findall(out))
    problems, notes = [], [f'{watched.group(1)} registers watched']
    if not int(watched.group(1)):
        problems.append('no register to watch')
    for kind, what in KINDS.items():
        runs, ticks, changed, differed = counts[kind]
        text = listings.get(kind, '')
        # A listing that sized nothing would meet no tick either.
        if not re.search(r'^CARD #1 ', text, re.M) or '-->>' not in text:
            problems.append(f'the {what} show no card with a window: {text!r}')
        if differed:
            problems.append(f'{differed} of {runs} {what} printed other than the first')
        found, note = tick_problems(what, runs, ticks, changed, MIN_TICKS)
        problems += found
        notes.append(note)
    return problems, notes


def main():
    args = command_line(__doc__, ['efi', 'ticks']).parse_args()
    ensure_packages()
    started = time.monotonic()
    with tempfile.TemporaryDirectory(prefix='zobrix-efi-ticks.') as work:
        console = run_script(args.machine, args.efi, frame('ticks', 'TICKS.EFI'), work,
                             started + 150, files=[args.ticks])[0]
    if args.keep:
        os.makedirs(args.keep, exist_ok=True)
        with open(os.path.join(args.keep, f'efi-interrupts-{args.machine}.log'), 'w') as f:
            f.write(console)
    print(f'{args.machine}: booted and ran in {time.monotonic() - started:.1f} s')
    return run_checks(args.machine, [check_ticks], script_frames(console)[2])


if __name__ == '__main__':
    sys.exit(main())
