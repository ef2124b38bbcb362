"""QEMU's own account of a guest.sh machine: the machine started with a
QMP monitor, its PCI devices as QMP lists them, the card `n 3C d` writes,
and the devices' windows as the harnesses' model of them."""
import json
import os
import socket
import subprocess
import time

from .guest import GUEST_SH
from .pci import Region

UNMAPPED = -1    # QMP's address of a BAR whose decoding is off


def machine_args(machine, roms):
    """guest.sh's QEMU options for MACHINE, without option ROMs unless ROMS."""
    return subprocess.run([GUEST_SH, *([] if roms else ['--no-roms']), machine, 'describe'],
                          check=True, text=True, capture_output=True).stdout.split()


class Qmp:
    """QEMU's monitor protocol on a unix socket: one command at a time."""

    def __init__(self, path, deadline):
        while True:
            try:
                self.sock = socket.socket(socket.AF_UNIX)
                self.sock.connect(path)
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise SystemExit(f'no QMP socket at {path}')
                time.sleep(0.05)
        self.file = self.sock.makefile('rw')
        self.file.readline()  # the greeting
        self.run('qmp_capabilities')

    def run(self, command, **arguments):
        self.file.write(json.dumps({'execute': command, 'arguments': arguments}) + '\n')
        self.file.flush()
        while True:
            reply = json.loads(self.file.readline() or '{"error": "QMP closed"}')
            if 'return' in reply or 'error' in reply:  # events come in between
                if 'error' in reply:
                    raise SystemExit(f'QMP {command}: {reply["error"]}')
                return reply['return']


def launch(machine, extra, workdir, deadline, roms=True, **streams):
    """(process, its QMP monitor): MACHINE with the options EXTRA, its
    standard streams STREAMS (stderr a pipe)."""
    sock = os.path.join(workdir, 'qmp.sock')
    if os.path.exists(sock):
        os.unlink(sock)
    proc = subprocess.Popen(['qemu-system-x86_64', '-display', 'none', '-no-reboot',
                             '-qmp', f'unix:{sock},server=on,wait=off',
                             *machine_args(machine, roms), *extra],
                            stderr=subprocess.PIPE, **streams)
    try:
        return proc, Qmp(sock, deadline)
    except BaseException:
        proc.kill()
        proc.communicate()
        raise


def devices_at_reset(machine, workdir, deadline, roms=True):
    """QEMU's device list with the processor held before the first instruction."""
    proc, qmp = launch(machine, ['-S'], workdir, deadline, roms, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL)
    devices = query_pci(qmp)
    qmp.run('quit')
    proc.communicate()
    return devices


def query_pci(qmp):
    """(bus, slot, function) -> QMP's device record, every bus."""
    devices = {}

    def walk(bus):
        for d in bus['devices']:
            devices[(d['bus'], d['slot'], d['function'])] = d
            if 'pci_bridge' in d and 'devices' in d['pci_bridge']:
                walk(d['pci_bridge'])
    for bus in qmp.run('query-pci'):
        walk(bus)
    return devices


def bus0_slots(devices):
    """The slots mechanism #1 finds: bus-0 function-0 devices, in slot order."""
    return sorted(s for b, s, f in devices if b == 0 and f == 0)


def interrupt_card(devices):
    """The card `n 3C d` writes: the last type-0 device with an interrupt
    pin (QMP reports the interrupt line only for those), numbered by its
    place among the cards."""
    return max(n for n, s in enumerate(bus0_slots(devices), 1)
               if devices[(0, s, 0)].get('irq_pin') and 'pci_bridge' not in devices[(0, s, 0)])


def regions(device):
    """{bar: Region} of one QMP device record; the ROM is bar 6."""
    out = {}
    for r in device['regions']:
        mapped = r['address'] != UNMAPPED
        out[r['bar']] = Region(r['size'], r['type'] == 'io', bool(r.get('mem_type_64')),
                               bool(r.get('prefetch')), r['address'] if mapped else None,
                               '' if mapped else 'unmapped by QEMU (decoding off)')
    return out


def io_ranges(devices):
    """[(start, end, owner)] of every mapped I/O BAR of DEVICES."""
    return [(r['address'], r['address'] + r['size'] - 1, f'{b:02X}:{s:02X}.{f} BAR {r["bar"]}')
            for (b, s, f), d in sorted(devices.items()) for r in d['regions']
            if r['type'] == 'io' and r['address'] != UNMAPPED]
