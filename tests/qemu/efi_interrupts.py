#!/usr/bin/env python3
"""ZOBRIX.EFI's window listings with the firmware's timer events running.

  efi_interrupts.py --efi FILE --ticks FILE [--keep DIR] MACHINE

OVMF boots from a FAT folder (fs0:) holding ZOBRIX.EFI, TICKS.EFI
(efi_ticks.cpp) and a startup.nsh that runs TICKS.EFI: it makes the
firmware's timer fast, sets a periodic timer event at TPL_NOTIFY that
reads every window register of every card on each tick (CONFIG_ADDRESS
saved and put back, as a driver's timer event would), and runs the window
listing again and again, its output kept in a shell variable. Checked:

  1 every listing ran (exit status 0), with enough ticks to meet a sizing
    that let them in, and not one tick found a register other than the
    firmware left it, which it would between a sizing's all-ones write and
    its restore if ZOBRIX.EFI let the timer's events in there

--keep DIR leaves the console log there. Exit status: 0 all checks pass,
1 a check fails, 77 skipped (packages missing, not root).
"""
import os
import re
import sys
import tempfile
import time

from harness.checks import run_checks
from harness.guest import ensure_packages
from harness.options import command_line
from harness.shell import frame, run_script, script_frames

TICKS = re.compile(r'TICKS (\d+) (\d+) (\d+) watched (\d+)')
# Some 10,000 ticks come in the listings.  With the timer's events let in
# during the sizings, about one tick in 80 found a register moved: of
# MIN_TICKS ticks, all would miss with a chance below one in 10^5.
MIN_TICKS = 1000


def check_ticks(frames):
    """1 the listings ran, ticks came, and none found a register moved"""
    f = frames['ticks']
    m = TICKS.search(f.out)
    if f.rc or not m:
        return [f'TICKS.EFI: status {f.rc:#x}, printed {f.out!r}, stderr {f.err!r}'], []
    listings, ticks, changed, watched = map(int, m.groups())
    problems = []
    if changed:
        problems.append(f'{changed} of {ticks} timer ticks found a register moved')
    if ticks < MIN_TICKS:
        problems.append(f'only {ticks} timer ticks in {listings} window listings')
    if not watched:
        problems.append('no window register to watch')
    return problems, [f'{watched} registers watched, {ticks} ticks in {listings} window '
                      f'listings, {changed} found one moved']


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
