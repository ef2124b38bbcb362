#!/usr/bin/env python3
"""zobrix.img on a legacy-free PC: no keyboard controller, a USB keyboard.

  boot_legacy_free.py --image zobrix.img MACHINE

The machine without its i8042 keyboard controller boots SeaBIOS from the
image at the start of a USB stick on xHCI; its only keyboard is a USB
keyboard on the same controller, which the firmware's USB support serves
through INT 16h, as a board's USB legacy support does. The lines are typed
on that keyboard (QMP's send-key). Checked:

  1 keyboard: a line typed on the USB keyboard runs (its echo, the card
    lines, the next prompt, on COM1)
  2 restart: "restart" resets the PC with no keyboard controller to pulse
    the reset line: QEMU, run with -no-reboot, ends, at the write of the
    chipset's reset control register (0xCF9) that starts a reset, as
    QEMU's trace of the port writes shows, not at a triple fault

Exit status: 0 all checks pass, 1 a check fails, 77 skipped (QEMU
missing).
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

from harness.boot import PROMPT, Pc, echo
from harness.checks import run_checks
from harness.guest import SKIP
from harness.options import command_line

LINE = '5'  # one argument: the card lines alone
# QEMU's trace of the write of 06h (SYS_RST and RST_CPU) at port CF9h
CF9_RESET = re.compile(r'memory_region_ops_write .* addr 0xcf9 value 0x6 size 1 ')
# QMP's key names for what is typed.
KEYS = {' ': 'spc', '\r': 'ret'}


def typed(pc, text):
    pc.keys([KEYS.get(c, c) for c in text + '\r'])


def boot(machine, image, work, deadline):
    media = ['-machine', 'i8042=off', '-device', 'qemu-xhci,id=xhci',
             '-drive', f'file={image},if=none,id=stick,format=raw',
             '-device', 'usb-storage,bus=xhci.0,drive=stick', '-device', 'usb-kbd,bus=xhci.0',
             '-trace', 'enable=memory_region_ops_write']
    pc = Pc(machine, media, work, deadline)
    r = {}
    try:
        pc.prompts(1)
        start = len(pc.serial)
        typed(pc, LINE)
        pc.prompts(2)
        r['shown'] = pc.serial[start:].decode('latin-1')
        typed(pc, 'restart')
        try:
            pc.proc.communicate(timeout=20)
            r['reset'] = True
        except subprocess.TimeoutExpired:
            r['reset'] = False
    finally:
        pc.proc.kill()
        pc.proc.communicate()
    with open(pc.trace, errors='replace') as f:
        r['cf9_reset'] = bool(CF9_RESET.search(f.read()))
    r['serial'] = pc.serial.decode('latin-1')
    return r


def check_keyboard(r):
    """1 keyboard: the line typed on the USB keyboard ran"""
    shown = r['shown']
    if not shown.startswith(echo(LINE)) or 'CARD #' not in shown or \
            not shown.endswith(PROMPT.decode()):
        return [f'after typing {LINE!r}: COM1 shows {shown[:300]!r}'], []
    return [], [f'{shown.count("CARD #")} card lines']


def check_restart(r):
    """2 restart: the PC resets with no keyboard controller, and by no triple fault"""
    problems = []
    if not r['reset']:
        problems.append(f'"restart" did not reset the PC; COM1 ends {r["serial"][-300:]!r}')
    if not r['cf9_reset']:
        problems.append('no reset through 0xCF9: the PC reset by a triple fault')
    return problems, [] if problems else ['reset through 0xCF9']


def main():
    args = command_line(__doc__, ['image']).parse_args()
    if not shutil.which('qemu-system-x86_64'):
        print('SKIPPED: qemu-system-x86_64 not installed')
        return SKIP
    started = time.monotonic()
    with tempfile.TemporaryDirectory(prefix='zobrix-legacy-free.') as work:
        image = os.path.join(work, 'stick.img')
        with open(args.image, 'rb') as src, open(image, 'wb') as dst:
            dst.write(src.read().ljust(64 << 20, b'\0'))
        r = boot(args.machine, image, work, started + 60)
    print(f'{args.machine}: booted and ran in {time.monotonic() - started:.1f} s')
    return run_checks(args.machine, [check_keyboard, check_restart], r)


if __name__ == '__main__':
    sys.exit(main())
