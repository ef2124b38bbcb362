#!/usr/bin/env python3
"""QEMU tests of the hardware build of zobrix when things go wrong.

  faults.py interrupt --keep DIR MACHINE
  faults.py lockdown --keep DIR MACHINE

Each reads its part, `interrupt` or `lockdown`, of the machine's shared
boot (linux_guest.py, which kept its output in DIR).

interrupt: the helper (interrupt.cpp) runs the window listing RUNS times,
ends each run with SIGINT or SIGTERM at a different moment and compares
every function's configuration space with the copy saved at the start. No
register may be left changed.

lockdown: the last part of the boot, as it locks the kernel down at
integrity level (through securityfs, as lockdown=integrity on the kernel
command line would from the start), where the kernel refuses ioperm even
to root. zobrix must exit with status 1 and its message on
stderr, and touch no port. There is no strace in the guest; what shows it:
without I/O permission an in or out instruction in user mode faults and
the kernel ends the process with SIGSEGV, so an exit status of 1 means no
port instruction ran; nothing on stdout means the front end, whose banner
comes before any port, never started; the kernel logs its refusal; and the
configuration spaces are unchanged, even after a run that asks to write a
register.

Exit status: 0 pass, 1 fail, 77 skipped (the shared boot did not run:
packages missing, not root).
"""
import sys

from harness.guest import CONFIG_CHECKSUMS, run_job, shared_frames
from harness.options import command_line

MESSAGE = ('zobrix: no access to I/O ports 0xCF8-0xCFF and 0xC000-0xCFFF (Operation not '
           'permitted); it needs root or CAP_SYS_RAWIO, and a locked-down kernel refuses it\n')
KERNEL_REFUSAL = 'Lockdown: zobrix: raw io port access is restricted'
# The window listing, a dump, and a write that would change card 2's
# interrupt line, which QEMU lets software write on every device, if it
# were let through.
LOCKED_RUNS = ['zobrix', 'zobrix FFFF', 'zobrix 2 3C 5A']
LOCKDOWN = '/sys/kernel/security/lockdown'
LOCKDOWN_CMDS = [f'mount -t securityfs securityfs /sys/kernel/security && '
                 f'echo integrity >{LOCKDOWN} && cat {LOCKDOWN}', CONFIG_CHECKSUMS, *LOCKED_RUNS,
                 CONFIG_CHECKSUMS, 'dmesg']
# Interrupted window listings, each at another moment.
RUNS = 400


def interrupt_job():
    """The part `interrupt` of the shared boot's job; zobrix-interrupt is in /bin."""
    return run_job([f'zobrix-interrupt /bin/zobrix {RUNS}'])


def lockdown_job():
    """The part `lockdown` of the shared boot's job; the kernel stays locked down."""
    return run_job(LOCKDOWN_CMDS)


def interrupt(frames):
    frame = frames.get('cmd1')
    if frame is None:
        print('the guest printed no result')
        return 1
    print(frame.out + frame.err, end='')
    return 0 if frame.rc == 0 else 1


def lockdown(frames):
    names = [f'cmd{i}' for i in range(1, len(LOCKDOWN_CMDS) + 1)]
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
    ap = command_line(__doc__, shared=True)
    ap.add_argument('test', choices=['interrupt', 'lockdown'])
    args = ap.parse_args()
    return (interrupt if args.test == 'interrupt' else lockdown)(
        shared_frames(args.keep, args.machine, args.test))


if __name__ == '__main__':
    sys.exit(main())
