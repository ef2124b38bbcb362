#!/usr/bin/env python3
"""ZOBRIX.EFI at the edges of the UEFI shell: a report the shell cannot
store, and command lines longer than the program's buffers.

  efi_edges.py --efi FILE [--keep DIR] MACHINE

OVMF boots from a FAT folder (fs0:) holding ZOBRIX.EFI and a startup.nsh;
a second disk (fs1:) is harness/full_fat.py's floppy with no room left. Checked:

  1 the window listing redirected to a new file on fs1: an error status in
    %lasterror%, one line on stderr, and FFFE shows every card's 256 bytes
    afterwards as before: the scan ran to its end and put back what it
    sized
  2 a fourth word of 1,100 characters, and 40 words: the run is that of
    `1 0 1 F`, the four-argument form (a register read, no write): the
    words past the third are counted, and not read

--keep DIR leaves the console log there. Exit status: 0 all checks pass,
1 a check fails, 77 skipped (packages missing, not root).
"""
import os
import sys
import tempfile
import time

from harness.checks import run_checks
from harness.full_fat import image
from harness.guest import ensure_packages
from harness.options import command_line
from harness.shell import frame, run_script, script_frames

LOST = 'ZOBRIX.EFI: write error on standard output: the report is incomplete'
EFI_VOLUME_FULL = 11
# Past the third, a word only counts: these run as `1 0 1 F`.
WORDS = [('long-word', '1 0 1 ' + 'F' * 1100), ('many-words', '1 0 1' + ' 0' * 37)]


def script():
    """The lines of startup.nsh between its START and DONE."""
    runs = [('before', 'ZOBRIX.EFI FFFE'), ('full', 'ZOBRIX.EFI >a fs1:\\REPORT.TXT'),
            ('after', 'ZOBRIX.EFI FFFE'), ('four-words', 'ZOBRIX.EFI 1 0 1 F')]
    runs += [(name, f'ZOBRIX.EFI {args}') for name, args in WORDS]
    return [line for name, command in runs for line in frame(name, command)]


def boot(machine, efi, workdir, deadline):
    """The console of one boot, with the full floppy as fs1:."""
    full = os.path.join(workdir, 'full.img')
    with open(full, 'wb') as f:
        f.write(image())
    return run_script(machine, efi, script(), workdir, deadline, disks=[full])[0]


def check_lost_report(frames):
    """1 a report the full volume cannot take: an error status and one line, registers intact"""
    f, before, after = frames['full'], frames['before'], frames['after']
    problems = []
    if f.rc != EFI_VOLUME_FULL or f.err.splitlines() != [LOST]:
        problems.append(f'full: %lasterror% {f.rc:#x}, want {EFI_VOLUME_FULL:#x}; '
                        f'stderr {f.err!r}, want {LOST!r}')
    if before.rc or after.rc or 'CARD #' not in before.out or after.out != before.out:
        problems.append('FFFE after the lost report differs from FFFE before it')
    return problems, [f'full: %lasterror% {f.rc:#x}, stderr {f.err.strip()!r}']


def check_words(frames):
    """2 words past the third: counted, not stored; the run is that of 1 0 1 F"""
    want = frames['four-words']
    problems = [] if want.rc == 0 and '>>>> Reg 00' in want.out and 'Writing' not in want.out else [
        f'1 0 1 F: %lasterror% {want.rc:#x}, stdout {want.out!r}']
    for name, _ in WORDS:
        f = frames[name]
        if f != want:
            problems.append(f'{name}: %lasterror% {f.rc:#x}, stderr {f.err!r}, '
                            f'stdout {"as" if f.out == want.out else "unlike"} 1 0 1 F\'s')
    return problems, []


def main():
    args = command_line(__doc__, ['efi']).parse_args()
    ensure_packages()
    started = time.monotonic()
    with tempfile.TemporaryDirectory(prefix='zobrix-efi-edges.') as work:
        console = boot(args.machine, args.efi, work, started + 150)
    if args.keep:
        os.makedirs(args.keep, exist_ok=True)
        with open(os.path.join(args.keep, f'efi-edges-{args.machine}.log'), 'w') as f:
            f.write(console)
    print(f'{args.machine}: booted and ran in {time.monotonic() - started:.1f} s')
    return run_checks(args.machine, [check_lost_report, check_words], script_frames(console)[2])


if __name__ == '__main__':
    sys.exit(main())
