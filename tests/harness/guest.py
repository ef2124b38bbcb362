"""Booting a QEMU guest PC with guest.sh, beside this file, and the
packages it needs (install-deps.sh, beside it too); the one boot of each
machine that the Linux harnesses share (qemu/linux_guest.py), each reading
its part of what the guest printed."""
import os
import shlex
import subprocess
import sys

from .frames import parse_frames

HERE = os.path.dirname(os.path.abspath(__file__))
GUEST_SH = os.path.join(HERE, 'guest.sh')
SKIP = 77

# A guest command: a checksum of every function's configuration space, to
# show that a run left them all as they were.
CONFIG_CHECKSUMS = 'md5sum /sys/bus/pci/devices/*/config'


def ensure_packages():
    """Installs the guest's packages as root; skips loudly otherwise."""
    install = os.path.join(HERE, 'install-deps.sh')
    if subprocess.run([install, '--check'], stdout=subprocess.DEVNULL).returncode == 0:
        return
    if os.geteuid() != 0:
        print('*' * 72 + '\n*** SKIPPED: the QEMU test needs packages that are not installed.\n'
              f'*** As root run {install}, scripts/ on PATH (tests/README.md)\n' + '*' * 72,
              flush=True)
        sys.exit(SKIP)
    subprocess.run([install], check=True)


def boot(machine, job, zobrix=None, keep=None, label=None, options=()):
    """Boots MACHINE with guest.sh running JOB (its arguments after the
    machine) and returns the guest's output; OPTIONS go to guest.sh before
    the machine. With KEEP, the console log and the output stay there as
    console-LABEL.log and frames-LABEL.txt."""
    label = label or machine
    cmd = [GUEST_SH, *options]
    if zobrix:
        cmd += ['--zobrix', zobrix]
    if keep:
        os.makedirs(keep, exist_ok=True)
        cmd += ['--console', os.path.join(keep, f'console-{label}.log')]
    proc = subprocess.run(cmd + [machine] + job, stdout=subprocess.PIPE, text=True,
                          errors='replace')
    if keep:
        with open(kept_output(keep, label), 'w') as f:
            f.write(proc.stdout)
    if proc.returncode != 0:
        raise SystemExit(f'the {machine} guest failed (guest.sh exit status {proc.returncode})')
    return proc.stdout


def run_job(cmds):
    """A script job running each of CMDS, a shell command line, framed as
    guest.sh's run job frames them: cmd1, cmd2, ..."""
    return ''.join(f'frame cmd{i} sh -c {shlex.quote(cmd)}\n' for i, cmd in enumerate(cmds, 1))


def kept_output(keep, label):
    """Where boot() with KEEP and LABEL keeps what the guest printed."""
    return os.path.join(keep, f'frames-{label}.txt')


def shared_output(keep, machine):
    """Where linux_guest.py, given --keep KEEP, keeps what MACHINE's shared
    boot printed."""
    return kept_output(keep, f'linux-{machine}')


def shared_frames(keep, machine, part):
    """The frames of PART in MACHINE's shared boot, named without the part.
    Skips, loudly, when that boot left nothing (it skipped: the packages are
    missing and we are not root)."""
    path = shared_output(keep, machine)
    if not os.path.exists(path):
        print(f'*** SKIPPED: no output of the shared {machine} boot at {path}; '
              f'linux_guest.py (the test qemu.boot.{machine}) makes it', flush=True)
        sys.exit(SKIP)
    with open(path, errors='replace') as f:
        frames = parse_frames(f.read())
    prefix = f'{part}.'
    return {name[len(prefix):]: frame for name, frame in frames.items()
            if name.startswith(prefix)}
