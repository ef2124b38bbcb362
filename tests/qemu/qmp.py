"""QEMU's own account of a guest.sh machine, for the harnesses that boot
firmware rather than a Linux guest: the machine started with a QMP
monitor, its PCI devices as QMP lists them, and the window lines those
devices should give with the registers the firmware left."""
import json
import os
import socket
import subprocess
import time

from check_guest import (WINDOW_OFFSETS, bridge_register, dword, fmt, mech1, window_line,
                         window_lines)
from frames import GUEST_SH

UNMAPPED = -1    # QMP's address of a BAR whose decoding is off


def machine_args(machine, roms):
    """guest.sh's QEMU options for MACHINE; without ROMS every device has
    none: a network card's would make OVMF try to boot from the network."""
    words = subprocess.run([GUEST_SH, machine, 'describe'], check=True, text=True,
                           capture_output=True).stdout.split()
    if roms:
        return words
    return [w + ',romfile=' if prev == '-device' else w for prev, w in zip([''] + words, words)]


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

    def run(self, command):
        self.file.write(json.dumps({'execute': command}) + '\n')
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


def bus0_cards(devices):
    """The slots mechanism #1 finds: bus-0 function-0 devices, in slot order."""
    return sorted(s for b, s, f in devices if b == 0 and f == 0)


def interrupt_card(devices):
    """The card `n 3C d` writes: the last type-0 device with an interrupt
    pin (QMP reports the interrupt line only for those), numbered by its
    place among the cards."""
    return max(n for n, s in enumerate(bus0_cards(devices), 1)
               if devices[(0, s, 0)].get('irq_pin') and 'pci_bridge' not in devices[(0, s, 0)])


def qmp_readback(region):
    """What a BAR reads back after all ones, from QEMU's size and type."""
    mask = ~(region['size'] - 1) & 0xFFFFFFFF
    if region['type'] == 'io' or region['bar'] == 6:
        return mask | 1  # the I/O indicator; the ROM's enable bit, which takes the write
    return mask | (4 if region.get('mem_type_64') else 0) | (8 if region.get('prefetch') else 0)


def expected_windows(device, data):
    """[(offset, line, QEMU's address)] for one device: the tool's rules
    applied to QEMU's read-backs and the firmware's register values. The
    address is UNMAPPED for a window QEMU does not decode, None where the
    register is no window of QEMU's (a bridge's, or none)."""
    regions = {reg['bar']: reg for reg in device['regions']}
    bridge = data[0x0E] & 0x7F == 1
    out = []
    for off in WINDOW_OFFSETS:
        bar = 6 if off == 0x30 else (off - 0x10) // 4
        below = regions.get(bar - 1, {})
        if bridge and off >= 0x18:
            out.append((off, bridge_register(off, data)[0], None))
        elif bar in regions:
            reg = regions[bar]
            addr = reg['address'] if reg['address'] == UNMAPPED else reg['address'] & 0xFFFFFFFF
            out.append((off, window_line(off, dword(data, off), qmp_readback(reg)), addr))
        elif below.get('mem_type_64'):
            # the upper dword of a 64-bit BAR: all 32 bits take the ones
            addr = UNMAPPED if below['address'] == UNMAPPED else below['address'] >> 32 & ~3
            out.append((off, window_line(off, dword(data, off), 0xFFFFFFFF), addr))
        else:
            out.append((off, None, None))
    return out


def check_windows(r):
    """3 window lines: QEMU's sizes and addresses, the firmware's registers."""
    firmware = r.dumps('before')
    problems, notes = [], []
    for card in mech1(r.run('windows')[1]):
        got = window_lines(card)
        if got is None:
            problems.append(f'card {card.num}: not a window line in {card.body}')
            continue
        expected = expected_windows(r.after[(0, card.dev, 0)], firmware[card.dev])
        want = [w for _, w, _ in expected if w]
        if got != want:
            problems.append(f'card {card.num}: {[fmt(w) for w in got]}, '
                            f'expected {[fmt(w) for w in want]}')
        for off, w, addr in expected:
            if w and addr == UNMAPPED:
                notes.append(f'CARD #{card.num} DEV={card.dev:02X} {off:02X} {fmt(w)}: '
                             f'QEMU has it unmapped (decoding off); the base is the register')
            elif w and addr is not None and w.base != addr:
                problems.append(f'card {card.num} {off:02X}: base {w.base:08X}, '
                                f'QEMU maps it at {addr:08X}')
    return problems, notes
