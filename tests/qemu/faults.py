#!/usr/bin/env python3
"""QEMU tests of the hardware build of zobrix when things go wrong.

  faults.py --keep DIR MACHINE interrupt
  faults.py --keep DIR MACHINE lockdown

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
register. What needs no port is answered all the same, by root and by
nobody, with no request for the ports (the kernel logs no more refusals):
--help, --version, and the refused command lines of the golden table
(exit status 2). The helper no_ioperm.cpp runs zobrix once more where
ioperm answers ENOSYS, as on a kernel built without it: the message says
that no rights help there. It also shows each write zobrix makes to
stderr: every one must end a line.

Exit status: 0 pass, 1 fail, 77 skipped (the shared boot did not run:
packages missing, not root).
"""
import re
import shlex
import sys

from harness.checks import refused_problems
from harness.guest import CONFIG_CHECKSUMS, run_job, shared_frames
from harness.options import command_line
from harness.tool import refused_cases

NO_PORTS = 'zobrix: no access to I/O ports 0xCF8-0xCFF and 0xC000-0xCFFF'
MESSAGE = (f'{NO_PORTS} (Operation not permitted); it needs root or CAP_SYS_RAWIO, and a '
           'locked-down kernel refuses it\n')
NO_IOPERM = (f'{NO_PORTS} (Function not implemented); this kernel gives no program port access, '
             "not even root's\n")
KERNEL_REFUSAL = 'Lockdown: zobrix: raw io port access is restricted'
# The window listing, a dump, and a write that would change card 2's
# interrupt line, which QEMU lets software write on every device, if it
# were let through.
LOCKED_RUNS = ['zobrix', 'zobrix FFFF', 'zobrix 2 3C 5A']
USAGE = r'usage: zobrix \[--all \| /A\] \[n \[r \[d\]\]\]\n.*'
AS_NOBODY = "su -s /bin/sh nobody -c '{}'"


def answers(pattern):
    """The check of a run that answers on stdout alone, exit status 0."""
    def problems(f):
        if f.rc != 0 or f.err or not re.fullmatch(pattern, f.out, re.S):
            return [f'exit status {f.rc}, stdout {f.out!r}, stderr {f.err!r}; '
                    f'want 0, {pattern!r}, nothing']
        return []
    return problems


def fails(message):
    """The check of a run that gets no port: exit status 1, MESSAGE alone."""
    def problems(f):
        if (f.rc, f.out, f.err) != (1, '', message):
            return [f'exit status {f.rc}, stdout {f.out!r}, stderr {f.err!r}; '
                    f'want 1, nothing, {message!r}']
        return []
    return problems


def refuses(name, args):
    return lambda f: refused_problems(name, f, 'zobrix', args)


# The runs that need no port, with their checks: (command, name, check).
ANSWERED = [
    ('zobrix --help', 'help', answers(USAGE)),
    ('zobrix --version', 'version', answers(r'zobrix \d+\.\d+\n')),
    (AS_NOBODY.format('zobrix --help'), 'nobody-help', answers(USAGE)),
    (AS_NOBODY.format('zobrix xyz'), 'nobody-refused', refuses('nobody-refused', ['xyz'])),
    *((f'zobrix {shlex.join(c.args)}', f'refuse-{c.name}', refuses(f'refuse-{c.name}', c.args))
      for c in refused_cases()),
    # where ioperm answers ENOSYS
    ('zobrix-no-ioperm /bin/zobrix', 'no-ioperm', fails(NO_IOPERM)),
    ('zobrix-no-ioperm /bin/zobrix 1 100', 'no-ioperm-refused',
     refuses('no-ioperm-refused', ['1', '100'])),
]
RUNS = [(cmd, cmd, fails(MESSAGE)) for cmd in LOCKED_RUNS] + ANSWERED
LOCKDOWN = '/sys/kernel/security/lockdown'
LOCKDOWN_CMDS = [f'mount -t securityfs securityfs /sys/kernel/security && '
                 f'echo integrity >{LOCKDOWN} && cat {LOCKDOWN}', CONFIG_CHECKSUMS,
                 *(cmd for cmd, _, _ in RUNS), CONFIG_CHECKSUMS, 'dmesg']
# Interrupted window listings, each at another moment.
INTERRUPTED = 400


def interrupt_job():
    """The part `interrupt` of the shared boot's job; zobrix-interrupt is in /bin."""
    return run_job([f'zobrix-interrupt /bin/zobrix {INTERRUPTED}'])


def lockdown_job():
    """The part `lockdown` of the shared boot's job, zobrix-no-ioperm in
    /bin; the kernel stays locked down."""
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
    level, before, *ran, after, dmesg = (frames[n] for n in names)
    problems = []
    print(f'lockdown: {level.out.strip()}')
    if '[integrity]' not in level.out:
        problems.append('the kernel is not locked down at integrity level')
    for (cmd, name, check), f in zip(RUNS, ran):
        print(f'{name}: exit status {f.rc}, stderr {f.err!r}')
        problems += [f'{cmd}: {p}' for p in check(f)]
    refusals = [line for line in dmesg.out.splitlines() if KERNEL_REFUSAL in line]
    print(f'kernel log: {refusals}')
    if len(refusals) != len(LOCKED_RUNS):
        problems.append(f'the kernel logged {len(refusals)} refusals, want {len(LOCKED_RUNS)}: '
                        'only the runs that need the ports may ask for them')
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
