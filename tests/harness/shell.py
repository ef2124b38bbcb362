"""ZOBRIX.EFI in OVMF's UEFI shell: a guest.sh machine without option ROMs
boots OVMF from a FAT folder holding ZOBRIX.EFI and a startup.nsh, whose
runs are framed on the serial console as guest.sh frames them; the shell's
own `pci` listing read."""
import os
import re
import selectors
import shutil
import subprocess
import time

from .frames import MARK, parse_frames
from .qmp import launch, query_pci
from .trace import MARK_PORT

OVMF = '/usr/share/ovmf/OVMF.fd'
ESCAPES = re.compile(r'\x1b(\[[0-9;?=]*[A-Za-z]|[()][0-9A-Za-z]|[A-Za-z=>78])')


def qemu(machine, extra, workdir, deadline):
    """The machine without option ROMs, its console on our pipes."""
    return launch(machine, extra, workdir, deadline, roms=False,
                  stdin=subprocess.PIPE, stdout=subprocess.PIPE)


def frame(name, command):
    """Shell lines that run COMMAND framed as guest.sh frames, stderr apart
    (through a file: the shell points the program's StdErr at it) and the
    exit status as the shell keeps it."""
    return [f'echo {MARK} BEGIN {name}',
            f'{command} 2>a fs0:\\err.txt',
            'set rc %lasterror%',
            f'echo {MARK} STDERR {name}',
            'type fs0:\\err.txt',
            f'echo {MARK} END {name} %rc%']


def mark(value):
    """A shell line that writes the mark VALUE to the POST-code port, which
    QEMU's trace shows (harness/trace.py); mm is silent with -n."""
    return f'mm {MARK_PORT:X} {value:X} -IO -w 1 -n'


def read_console(proc, deadline, at_start=None):
    """The serial console up to the script's DONE line. The shell waits five
    seconds before startup.nsh unless a key other than ESC comes: one does,
    after at_start() if given."""
    out = bytearray()
    countdown = b'or any other key to continue'
    sel = selectors.DefaultSelector()
    sel.register(proc.stdout, selectors.EVENT_READ)
    done = f'{MARK} DONE'.encode()
    while done not in out:
        left = deadline - time.monotonic()
        if left <= 0 or not sel.select(left):
            raise SystemExit('the shell did not finish its script in time; console ends:\n'
                             + out[-2000:].decode(errors='replace'))
        chunk = os.read(proc.stdout.fileno(), 65536)
        if not chunk:
            raise SystemExit('QEMU ended before the script did: '
                             + proc.stderr.read().decode(errors='replace'))
        out += chunk
        if countdown and countdown in out:
            if at_start:
                at_start()
            proc.stdin.write(b'\r')
            proc.stdin.flush()
            countdown = None
    return out.decode(errors='replace')


def run_script(machine, efi, lines, workdir, deadline, disks=(), removable=False, files=(),
               options=(), at_start=None):
    """(console, QMP's devices after the script): MACHINE boots OVMF from a
    FAT folder (fs0:) with EFI, FILES and a startup.nsh of LINES (shell
    lines, most of them frame()s), each of DISKS (image files) a disk after
    it. With REMOVABLE, EFI is also the removable-media boot file, which the
    firmware starts before the shell. OPTIONS are QEMU's more;
    at_start(QMP's monitor) runs as the shell is about to start the
    script."""
    fat = os.path.join(workdir, 'fat')
    os.makedirs(os.path.join(fat, 'EFI', 'BOOT'))
    shutil.copy(efi, os.path.join(fat, 'ZOBRIX.EFI'))
    for path in files:
        shutil.copy(path, fat)
    if removable:
        shutil.copy(efi, os.path.join(fat, 'EFI', 'BOOT', 'BOOTX64.EFI'))
    # UCS-2 with its byte order mark, which the shell reads as such
    with open(os.path.join(fat, 'startup.nsh'), 'w', encoding='utf-16', newline='') as f:
        f.write('\r\n'.join(['@echo -off', 'fs0:', f'echo {MARK} START', *lines,
                             f'echo {MARK} DONE']) + '\r\n')
    # The FAT disk boots first (bootindex), and QEMU's boot order leaves out
    # what it does not list: no network boot from OVMF's own virtio driver.
    drives = ['-drive', f'file=fat:rw:{fat},format=raw,if=none,id=fat',
              '-device', 'ide-hd,drive=fat,bootindex=0']
    for i, disk in enumerate(disks):
        drives += ['-drive', f'file={disk},format=raw,if=none,id=disk{i}',
                   '-device', f'ide-hd,drive=disk{i}']
    proc, qmp = qemu(machine, ['-bios', OVMF, '-serial', 'stdio', *drives, *options], workdir,
                     deadline)
    try:
        console = read_console(proc, deadline, at_start and (lambda: at_start(qmp)))
        after = query_pci(qmp)
        qmp.run('quit')
    finally:
        # SIGTERM, so that QEMU removes its FAT folder's scratch file
        proc.terminate()
        proc.communicate()
    return console, after


def script_frames(console):
    """(what the console shows before the script, the script's part as
    printed, its frames by name)."""
    start = console.find(f'{MARK} START')
    raw = console[start:]
    # `type` ends what it shows with a line end of its own
    frames = {name: f._replace(err=f.err[:-1])
              for name, f in parse_frames(ESCAPES.sub('', raw)).items()}
    return ESCAPES.sub('', console[:start]), raw, frames


def parse_pci_list(text):
    """(bus, dev, func) -> (vendor, device) from the shell's `pci` listing."""
    found, key = {}, None
    for line in text.splitlines():
        m = re.match(r'\s*[0-9A-F]{2}\s+([0-9A-F]{2})\s+([0-9A-F]{2})\s+([0-9A-F]{2}) ==>', line)
        if m:
            key = tuple(int(g, 16) for g in m.groups())
        m = re.search(r'Vendor ([0-9A-F]{4}) Device ([0-9A-F]{4})', line)
        if m and key:
            found[key] = (int(m.group(1), 16), int(m.group(2), 16))
            key = None
    return found
