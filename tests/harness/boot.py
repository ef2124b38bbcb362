"""zobrix.img booted by QEMU: the firmware and the medium it boots from,
COM1 and the keys typed at the session's prompt."""
import os
import re
import select
import socket
import subprocess
import time
from collections import namedtuple

from .qmp import launch, query_pci
from .shell import OVMF

PROMPT = b'zobrix> '
# What a firmware says as it hands over to the image's program, on its
# debug console (SeaBIOS) or on COM1 (OVMF); the rows of the screen it
# leaves, which the pager fills (SeaBIOS's VGA text mode; the largest mode
# OVMF's graphics console and serial terminal share, 100 by 31).
Firmware = namedtuple('Firmware', 'options handover on_com1 rows')
SEABIOS = Firmware([], b'Booting from 0000:7c00', False, 25)
OVMF_FIRMWARE = Firmware(['-bios', OVMF], b'BdsDxe: starting ', True, 31)
# Each medium's firmware, and what the firmware says as it boots from it.
Medium = namedtuple('Medium', 'firmware booted_from')
MEDIA = {'floppy': Medium(SEABIOS, b'Booting from Floppy...'),
         'stick-64M': Medium(SEABIOS, b'Booting from Hard Disk...'),
         'efi-stick': Medium(OVMF_FIRMWARE, b'QEMU USB HARDDRIVE')}
# The stick's machine shows that the image runs in 8 MB of memory.
STICK_MEMORY = '8'
# A run's output stands at the screen's pause when nothing more comes for this long.
STALL = 0.5
RESTART = 'Restart'


class Pc:
    """The machine booted from the medium: COM1 on QEMU's standard streams,
    SeaBIOS's debug output on a socket, QMP."""

    def __init__(self, machine, media, work, deadline, firmware=SEABIOS):
        debug = os.path.join(work, 'debug.sock')
        self.trace = os.path.join(work, 'config-writes')
        self.firmware = firmware
        self.proc, self.qmp = launch(
            machine, ['-S', *self.firmware.options, *media, '-serial', 'stdio', '-chardev',
                      f'socket,id=dbg,path={debug},server=on,wait=off',
                      '-device', 'isa-debugcon,iobase=0x402,chardev=dbg',
                      '-msg', 'timestamp=on', '-trace', f'enable=pci_cfg_write,file={self.trace}'],
            work, deadline, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.debug_sock = socket.socket(socket.AF_UNIX)
        self.debug_sock.connect(debug)
        self.deadline = deadline
        self.serial, self.debug, self.handover, self.prompt_at = b'', b'', None, None
        # The same two moments by the host's clock, which QEMU's trace keeps.
        self.handover_clock = self.first_line_clock = None
        self.qmp.run('cont')

    def read(self, timeout):
        """Whatever arrives within TIMEOUT seconds; False when nothing did."""
        ready, _, _ = select.select([self.proc.stdout, self.debug_sock], [], [], timeout)
        for f in ready:
            data = os.read(f.fileno(), 65536) if f is self.proc.stdout else f.recv(65536)
            if f is self.proc.stdout:
                self.serial += data
            else:
                self.debug += data
        said = self.serial if self.firmware.on_com1 else self.debug
        if self.handover is None and self.firmware.handover in said:
            self.handover, self.handover_clock = time.monotonic(), time.time()
        return bool(ready)

    def until(self, done, what):
        while not done():
            if time.monotonic() > self.deadline or self.proc.poll() is not None:
                raise SystemExit(f'{what}: COM1 ends {self.serial[-600:]!r}')
            self.read(0.1)

    def prompts(self, n):
        """Waits for the Nth prompt at the end of COM1's text."""
        self.until(lambda: self.serial.count(PROMPT) >= n and self.serial.endswith(PROMPT),
                   f'no prompt {n}')
        if n == 1:
            self.prompt_at = time.monotonic()

    def type(self, text):
        self.first_line_clock = self.first_line_clock or time.time()
        self.proc.stdin.write(text.encode() + b'\r')
        self.proc.stdin.flush()

    def keys(self, names):
        for name in names:
            self.qmp.run('send-key', keys=[{'type': 'qcode', 'data': name}])

    def quiet(self):
        """True when COM1 stays silent for STALL seconds."""
        before = len(self.serial)
        end = time.monotonic() + STALL
        while time.monotonic() < end:
            self.read(end - time.monotonic())
        return len(self.serial) == before

    def config_writes(self):
        """[(host time, what)] of every configuration register write QEMU saw."""
        with open(self.trace) as f:
            return [(float(m.group(1)), m.group(2)) for m in
                    re.finditer(r'^\d+@(\d+\.\d+):pci_cfg_write (.*)$', f.read(), re.M)]

    def restart(self):
        """QEMU's account of the devices, then the line "restart": QEMU,
        run with -no-reboot, ends at the PC's reset. Whether it did."""
        devices = query_pci(self.qmp)
        self.type(RESTART)
        try:
            self.proc.communicate(timeout=10)
        except subprocess.TimeoutExpired:
            return devices, False
        return devices, True


def medium_options(medium, image):
    if medium == 'floppy':
        return ['-drive', f'file={image},if=floppy,format=raw', '-boot', 'a']
    stick = ['-device', 'qemu-xhci', '-drive', f'file={image},if=none,id=stick,format=raw']
    if MEDIA[medium].firmware == OVMF_FIRMWARE:
        # UEFI starts the default file name from removable media alone
        return stick + ['-device', 'usb-storage,drive=stick,removable=on,bootindex=0']
    return stick + ['-device', 'usb-storage,drive=stick', '-m', STICK_MEMORY]


def echo(line):
    """What the session echoes of LINE's keys: a Backspace as BS, blank, BS."""
    return line.replace('\b', '\b \b') + '\r\n'
