#!/usr/bin/env python3
"""QEMU tests of the hardware build of zobrix when things go wrong.

  faults.py interrupt --zobrix FILE --helper FILE [--runs N] [--keep DIR] MACHINE
  faults.py lockdown --zobrix FILE [--keep DIR] MACHINE

interrupt: one guest boot in which the helper (interrupt.cpp) runs the
window listing RUNS times, ends each run with SIGINT or SIGTERM at a
different moment and compares every function's configuration space with
the copy saved at the start. No register may be left changed.

lockdown: a guest booted with lockdown=integrity, where the kernel refuses
ioperm even to root. zobrix must exit with status 1 and its message on
stderr, and touch no port. There is no strace in the guest; what shows it:
without I/O permission an in or out instruction in user mode faults and
the kernel ends the process with SIGSEGV, so an exit status of 1 means no
port instruction ran; nothing on stdout means the front end, whose banner
comes before any port, never started; the kernel logs its refusal; and the
configuration spaces are unchanged, even after a run that asks to write a
register.

--keep DIR leaves the console log and the frames there. Exit status: 0
pass, 1 fail, 77 skipped (packages missing, not root).
"""
import argparse
import sys

from harness.frames import parse_frames
from harness.guest import CONFIG_CHECKSUMS, boot, ensure_packages

MESSAGE = ('zobrix: no access to I/O ports 0xCF8-0xCFF and 0xC000-0xCFFF (Operation not '
           'permitted); it needs root or CAP_SYS_RAWIO, and a locked-down kernel refuses it\n')
KERNEL_REFUSAL = 'Lockdown: zobrix: raw io port access is restricted'
# The window listing, a dump, and a write that would change card 2's
# interrupt line, which QEMU lets software write on every device, if it
# were let through.
LOCKED_RUNS = ['zobrix', 'zobrix FFFF', 'zobrix 2 3C 5A']


def interrupt(args):
    text = boot(args.machine, ['run', f'zobrix-interrupt /bin/zobrix {args.runs}'], args.zobrix,
                args.keep, f'interrupt-{args.machine}', ['--add', args.helper])
    frame = parse_frames(text).get('cmd1')
    if frame is None:
        print('the guest printed no result')
        return 1
    print(frame.out + frame.err, end='')
    return 0 if frame.rc == 0 else 1


def lockdown(args):
    cmds = ['mount -t securityfs securityfs /sys/kernel/security && '
            'cat /sys/kernel/security/lockdown', CONFIG_CHECKSUMS, *LOCKED_RUNS, CONFIG_CHECKSUMS,
            'dmesg']
    text = boot(args.machine, ['run', *cmds], args.zobrix, args.keep,
                f'lockdown-{args.machine}', ['--append', 'lockdown=integrity'])
    frames = parse_frames(text)
    names = [f'cmd{i}' for i in range(1, len(cmds) + 1)]
    if any(n not in frames for n in names):
        print(f'the guest printed only {sorted(frames)}')
        return 1
    level, before, *runs, after, dmesg = (frames[n] for n in names)
    problems = []
    print(f'lockdown: {level.out.strip()}')
    if '[integrity]' not in level.out:
        problems.append('the kernel is not locked down at integrity level')
    for cmd, f in zip(LOCKED_RUNS, runs):
        print(f'{cmd}: exit status {f.rc}, stdout {f.out!r}, stderr {f.err!r}')
        if f.rc != 1 or f.out or f.err != MESSAGE:
            problems.append(f'{cmd}: want exit status 1, no stdout, stderr {MESSAGE!r}')
    refusals = [line for line in dmesg.out.splitlines() if KERNEL_REFUSAL in line]
    print(f'kernel log: {refusals}')
    if len(refusals) != len(LOCKED_RUNS):
        problems.append(f'the kernel logged {len(refusals)} refusals, want {len(LOCKED_RUNS)}')
    if not before.out.strip() or before.out != after.out:
        problems.append(f'configuration spaces before:\n{before.out}after:\n{after.out}')
    for p in problems:
        print(f'!! {p}')
    return 1 if problems else 0


def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    ap.add_argument('test', choices=['interrupt', 'lockdown'])
    ap.add_argument('machine', choices=['pc', 'q35'])
    ap.add_argument('--zobrix', required=True, help='the statically linked hardware build')
    ap.add_argument('--helper', help='the statically linked zobrix-interrupt (interrupt)')
    ap.add_argument('--runs', type=int, default=400, help='interrupted runs (interrupt)')
    ap.add_argument('--keep', help='directory for the console log and the frames')
    args = ap.parse_args()
    if args.test == 'interrupt' and not args.helper:
        ap.error('interrupt needs --helper')
    ensure_packages()
    return interrupt(args) if args.test == 'interrupt' else lockdown(args)


if __name__ == '__main__':
    sys.exit(main())
