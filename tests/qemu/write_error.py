#!/usr/bin/env python3
"""The hardware build of zobrix in a QEMU guest, its report going nowhere.

  write_error.py --keep DIR MACHINE

The part `write-error` of the machine's shared boot (linux_guest.py,
which kept its output in DIR). The window listing to /dev/full exits 1
with one line on stderr, and every function's configuration space is as
before it: the scan went on to its end and put back each register it
sized. A full dump into a pipe whose reader is gone stays quiet, even with
SIGPIPE ignored by the shell that starts it.

Exit status: 0 pass, 1 fail, 77 skipped (the shared boot did not run:
packages missing, not root).
"""
import sys

from harness.guest import CONFIG_CHECKSUMS, run_job, shared_frames
from harness.options import command_line

LOST = 'zobrix: write error on standard output: the report is incomplete\n'
FULL = 'zobrix > /dev/full'
GONE = "trap '' PIPE; zobrix FFFE | true"
CMDS = [CONFIG_CHECKSUMS, FULL, CONFIG_CHECKSUMS, f'sh -c "{GONE}"']


def guest_job():
    """This harness's part of the shared boot's job."""
    return run_job(CMDS)


def main():
    args = command_line(__doc__, shared=True).parse_args()
    frames = shared_frames(args.keep, args.machine, 'write-error')
    names = [f'cmd{i}' for i in range(1, len(CMDS) + 1)]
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
