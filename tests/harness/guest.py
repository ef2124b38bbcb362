"""Booting a QEMU guest PC with the emulator suite's guest.sh, and the
packages it needs."""
import os
import subprocess
import sys

QEMU_DIR = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), 'qemu')
GUEST_SH = os.path.join(QEMU_DIR, 'guest.sh')
SKIP = 77

# A guest command: a checksum of every function's configuration space, to
# show that a run left them all as they were.
CONFIG_CHECKSUMS = 'md5sum /sys/bus/pci/devices/*/config'


def ensure_packages():
    """Installs the guest's packages as root; skips loudly otherwise."""
    install = os.path.join(QEMU_DIR, 'install-deps.sh')
    if subprocess.run([install, '--check'], stdout=subprocess.DEVNULL).returncode == 0:
        return
    if os.geteuid() != 0:
        print('*' * 72 + '\n*** SKIPPED: the QEMU test needs packages that are not installed.\n'
              f'*** As root run {install}\n' + '*' * 72, flush=True)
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
        with open(os.path.join(keep, f'frames-{label}.txt'), 'w') as f:
            f.write(proc.stdout)
    if proc.returncode != 0:
        raise SystemExit(f'the {machine} guest failed (guest.sh exit status {proc.returncode})')
    return proc.stdout
