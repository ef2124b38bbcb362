#!/usr/bin/env python3
"""The hardware build of zobrix in a QEMU guest, its report going nowhere.

  write_error.py --zobrix FILE [--keep DIR] MACHINE

One guest boot. The window listing to /dev/full exits 1 with one line on
stderr, and every function's configuration space is as before it: the
scan went on to its end and put back each register it sized. A full dump
into a pipe whose reader is gone stays quiet, even with SIGPIPE ignored
by the shell that starts it.

--keep DIR leaves the console log and the frames there. Exit status: 0
pass, 1 fail, 77 skipped (packages missing, not root).
"""
import sys

from harness.frames import parse_frames
from harness.guest import CONFIG_CHECKSUMS, boot, ensure_packages
from harness.options import command_line

LOST = 'zobrix: write error on standard output: the report is incomplete\n'
FULL = 'zobrix > /dev/full'
GONE = "trap '' PIPE; zobrix FFFE | true"


def main():
    args = command_line(__doc__, ['zobrix']).parse_args()
    ensure_packages()
    cmds = [CONFIG_CHECKSUMS, FULL, CONFIG_CHECKSUMS, f'sh -c "{GONE}"']
    text = boot(args.machine, ['run', *cmds], args.zobrix, args.keep,
                f'write-error-{args.machine}')
    frames = parse_frames(text)
    names = [f'cmd{i}' for i in range(1, len(cmds) + 1)]
    if any(n not in frames for n in names):
        print(f'the guest printed only {sorted(frames)}')
        return 1
    before, full, after, gone = (frames[n] for n in names)
    problems = []
    print(f'{FULL}: exit status {full.rc}, stderr {full.err!r}')
    if full.rc != 1 or full.err != LOST:
        problems.append(f'{FULL}: want exit status 1, stderr {LOST!r}')
    if not before.out.strip() or before.out != after.out:
        problems.append(f'configuration spaces before:\n{before.out}after:\n{after.out}')
    print(f'{GONE}: stderr {gone.err!r}')
    if gone.err:
        problems.append(f'{GONE}: want nothing on stderr')
    for p in problems:
        print(f'!! {p}')
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
