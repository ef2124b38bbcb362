"""Booting a QEMU guest with guest.sh and reading what a guest printed:
the frames of its output (guest.sh's, and the same markers from the DOS
fixture and the UEFI shell's script), lspci's hex rows; the same runs on
the simulated PC."""
import argparse
import os
import re
import subprocess
import sys
from collections import namedtuple

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
GUEST_SH = os.path.join(HERE, 'guest.sh')
SKIP = 77

MARK = '@@ZBX@@'
# The exit status is decimal, or hexadecimal as the UEFI shell's %lasterror%.
MARKER = re.compile(rf'{MARK} (BEGIN|STDERR|END) (\S+)(?: (0x[0-9a-fA-F]+|\d+))?\n?')

Frame = namedtuple('Frame', 'out err rc')

# A guest command: a checksum of every function's configuration space, to
# show that a run left them all as they were.
CONFIG_CHECKSUMS = 'md5sum /sys/bus/pci/devices/*/config'


def parse_frames(text):
    """The framed pieces of guest.sh's output by name; markers are found
    anywhere in a line, the console may put escape sequences first."""
    frames, name, start, out = {}, None, 0, ''
    for m in MARKER.finditer(text.replace('\r', '')):
        kind = m.group(1)
        if kind == 'BEGIN':
            name, start = m.group(2), m.end()
        elif kind == 'STDERR' and m.group(2) == name:
            out, start = m.string[start:m.start()], m.end()
        elif kind == 'END' and m.group(2) == name:
            frames[name] = Frame(out, m.string[start:m.start()], int(m.group(3), 0))
            name = None
    return frames


LSPCI_DEVICE = re.compile(r'(?:([0-9a-f]{4,8}):)?([0-9a-f]{2}):([0-9a-f]{2})\.([0-7]) ')
LSPCI_ROW = re.compile(r'([0-9a-f]{2}):((?: [0-9a-f]{2}){1,16})$')


def parse_lspci_hex(text):
    """(domain, bus, dev, fn) -> the first 256 configuration bytes of each
    device that has hex rows in lspci's text (-x, -xxx, -xxxx); bytes no
    row gives read 0, extended rows are left out."""
    devices, cur = {}, None
    for line in text.splitlines():
        m = LSPCI_DEVICE.match(line)
        if m:
            cur = tuple(int(g or '0', 16) for g in m.groups())
            continue
        m = LSPCI_ROW.match(line.rstrip('\r'))
        if m and cur is not None:
            data = devices.setdefault(cur, bytearray(256))
            off = int(m.group(1), 16)
            data[off:off + 16] = bytes.fromhex(m.group(2))
    return devices


def location(bdf):
    """'0000:00:03.0' -> (0, 0, 3, 0), as parse_lspci_hex keys devices."""
    domain, bus, rest = bdf.split(':')
    dev, fn = rest.split('.')
    return int(domain, 16), int(bus, 16), int(dev, 16), int(fn)


def sim_run(sim, machine_file, args):
    """The Frame of one zobrix-sim run on MACHINE_FILE, from the file's state."""
    proc = subprocess.run([sim, '--machine', machine_file, *args], capture_output=True, text=True)
    return Frame(proc.stdout, proc.stderr, proc.returncode)


# The files a harness is handed, by the option that names each.
FILES = {
    'zobrix': 'zobrix, the statically linked Linux build',
    'com': 'ZOBRIX.COM',
    'efi': 'ZOBRIX.EFI',
    'boot': 'the boot image made from dos_boot.S',
    'image': 'zobrix.img, the boot image of the tool',
    'helper': 'the statically linked zobrix-interrupt (interrupt)',
    'sim': 'zobrix-sim',
    'capture': "the machine's lspci capture (capture.py)",
}


def command_line(doc, required=(), optional=()):
    """The parser of a harness's command line: MACHINE (pc or q35), the
    files it needs (required) and may take (optional), and --keep, the
    folder that keeps what the guest printed. doc's first line is its
    description; the caller may add arguments of its own."""
    ap = argparse.ArgumentParser(description=doc.split('\n')[0])
    ap.add_argument('machine', choices=['pc', 'q35'])
    for name in required:
        ap.add_argument(f'--{name}', required=True, help=FILES[name])
    for name in optional:
        ap.add_argument(f'--{name}', help=FILES[name])
    ap.add_argument('--keep', help="folder for what the guest printed (console log, frames)")
    return ap


def ensure_packages():
    """Installs the guest's packages as root; skips loudly otherwise."""
    install = os.path.join(HERE, 'install-deps.sh')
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
