#!/usr/bin/env python3
"""Captures the PCs that the QEMU tests boot as machine files.

For each guest of guest.sh it keeps what `lspci -vvv -xxx` prints there,
through the kernel (the only reader that knows the window sizes), as
machines/qemu-MACHINE.pci. In the same boot it writes all ones and then
zeros to every header dword (0x00-0x3C) of every bus-0 function-0 device
with setpci, reads each back and restores it. Where zobrix-sim, given the
capture alone, answers those writes otherwise (its default write masks
follow the size lines and the header type), the device gets the `wmask`
rows the guest's device showed, and a comment naming the registers.

  capture.py [--zobrix FILE] [--sim FILE] [--out DIR] [MACHINE...]

Defaults: build/zobrix (packed into the guest, not run there), build/zobrix-sim,
the repository's machines/ directory, both machines (pc, q35).
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile
from collections import namedtuple

from harness.frames import parse_frames
from harness.guest import GUEST_SH, boot, ensure_packages
from harness.reports import QEMU_MECHANISMS
from harness.sim import sim_run
from harness.tool import REG_LINE, mech1, parse_run

# The source tree this script is in: its defaults are that tree's build and
# machines.
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HEADER = range(0, 0x40, 4)

# What one header dword answers: its value, and what it reads back after a
# write of all ones and after a write of zeros (each from that value).
Answer = namedtuple('Answer', 'saved ones zeros')

GUEST_JOB = r'''
frame versions sh -c 'uname -r; lspci --version'
frame drivers sh -c 'for d in /sys/bus/pci/devices/*; do
    [ -e $d/driver ] && echo ${d##*/} $(basename $(readlink $d/driver)); done; true'
frame lspci lspci -vvv -xxx
# device, offset, value, read-back after all ones, after zeros, after the restore
answers() {
    for d in /sys/bus/pci/devices/0000:00:*.0; do
        b=${d##*/}
        for r in 00 04 08 0c 10 14 18 1c 20 24 28 2c 30 34 38 3c; do
            s=$(setpci -s $b $r.L)
            echo $b $r $s $(setpci -s $b $r.L=ffffffff $r.L $r.L=00000000 $r.L $r.L=$s $r.L)
        done
    done
}
# After the capture: writing all ones to a bridge's 0x3C sets its
# secondary bus reset bit, which resets the devices behind it.
frame answers answers
'''


def guest_answers(text):
    """{(dev, offset): Answer} from the guest's setpci runs."""
    answers = {}
    for line in text.splitlines():
        bdf, off, saved, ones, zeros, after = line.split()
        if after != saved:
            raise SystemExit(f'{bdf} {off}: holds {after} after the restore of {saved}')
        answers[(int(bdf[8:10], 16), int(off, 16))] = Answer(int(saved, 16), int(ones, 16),
                                                             int(zeros, 16))
    return answers


def mech1_cards(sim, path):
    """{dev: card number} of the mechanism #1 cards zobrix-sim finds."""
    run = sim_run(sim, path, ['5'])
    if run.rc != 0:
        raise SystemExit(f'zobrix-sim refuses {path}: {run.err}')
    return {c.dev: c.num for c in mech1(parse_run(run.out)[1])}


def sim_write(sim, path, card, off, data):
    """(value before, value read back) of `card off data` on zobrix-sim."""
    run = sim_run(sim, path, [f'{card:X}', f'{off:X}', f'{data:08X}'])
    body = next(c.body for c in parse_run(run.out)[1] if c.num == card)
    values = [REG_LINE.match(line) for line in body]
    values = [int(m.group(1), 16) for m in values if m]
    if run.rc != 0 or len(values) != 2:
        raise SystemExit(f'zobrix-sim {card:X} {off:X} {data:08X}: {run}')
    return values


def sim_answers(sim, path, cards, keys):
    """{(dev, offset): Answer} as zobrix-sim answers on the machine file."""
    answers = {}
    for dev, off in keys:
        saved, ones = sim_write(sim, path, cards[dev], off, 0xFFFFFFFF)
        zeros = sim_write(sim, path, cards[dev], off, 0)[1]
        answers[(dev, off)] = Answer(saved, ones, zeros)
    return answers


def measured_row(answers, dev, row):
    """The 16 write-mask bytes of ROW as the guest's device answered: the
    bits that read 1 after all ones and 0 after zeros. Stops when a mask
    cannot give what the device answered (a bit cleared by writing 1)."""
    mask = b''
    for off in range(row, row + 16, 4):
        a = answers[(dev, off)]
        bits = a.ones & ~a.zeros & 0xFFFFFFFF
        if a.ones != a.saved | bits or a.zeros != a.saved & ~bits:
            raise SystemExit(f'device {dev:02x} offset {off:02X}: {a}: no write mask answers so; '
                             'the simulated device cannot model this register')
        mask += bits.to_bytes(4, 'little')
    return mask


def wmask_lines(guest, sim, dev):
    """Comment and wmask rows for the rows of DEV where zobrix-sim answers
    otherwise than the guest; none when it answers alike."""
    wrong = [off for off in HEADER if guest[(dev, off)] != sim[(dev, off)]]
    if not wrong:
        return []
    lines = ['# wmask rows measured in the guest; the default masks answered otherwise:']
    for off in wrong:
        g, s = guest[(dev, off)], sim[(dev, off)]
        lines.append(f'#   {off:02X}: after all ones the guest reads {g.ones:08X} (default {s.ones:08X}), '
                     f'after zeros {g.zeros:08X} (default {s.zeros:08X})')
    for row in sorted({off & 0xF0 for off in wrong}):
        lines.append(f'wmask {row:02x}: ' + ' '.join(f'{b:02x}' for b in measured_row(guest, dev, row)))
    return lines


def with_wmask(lspci_text, extra):
    """lspci's text with EXTRA[dev] lines added at the end of the block of
    device 00:dev.0; the rest as lspci printed it."""
    blocks = lspci_text.strip('\n').split('\n\n')
    for i, block in enumerate(blocks):
        m = re.match(r'00:([0-9a-f]{2})\.0 ', block)
        if m and extra.get(int(m.group(1), 16)):
            blocks[i] = block + '\n' + '\n'.join(extra[int(m.group(1), 16)])
    return '\n\n'.join(blocks) + '\n'


def header_comment(machine, frames):
    """How the capture was made. Lines stay short: pciutils' dump reader
    (lspci -F) refuses a line of 254 characters or more."""
    qemu = subprocess.run(['qemu-system-x86_64', '--version'], capture_output=True,
                          text=True).stdout.splitlines()[0]
    options = subprocess.run([GUEST_SH, machine, 'describe'], capture_output=True, text=True,
                             check=True).stdout.strip().split(' -device ')
    kernel, pciutils = frames['versions'].out.split('\n')[:2]
    drivers = ', '.join(frames['drivers'].out.split('\n')[:-1]) or 'no PCI driver bound'
    return (f"# QEMU's {machine} machine as lspci -vvv -xxx shows it in a Linux guest.\n"
            "# Made in zobrix's source tree by scripts/capture.py, on tests/harness/guest.sh.\n"
            f'# {qemu}:\n'
            f'#   qemu-system-x86_64 {options[0]}\n'
            + ''.join(f'#     -device {d}\n' for d in options[1:]) +
            f'# Guest kernel {kernel}, {drivers}. Below, `lspci -vvv -xxx`\n'
            f'# ({pciutils}) run there through the kernel, as it printed it, with wmask\n'
            '# rows measured there (setpci: each header dword written with all ones\n'
            '# and with zeros, read back, restored).\n'
            "# QEMU's chipsets have no configuration mechanism #2.\n"
            + QEMU_MECHANISMS + '\n')


def capture(machine, zobrix, sim, out_dir):
    with tempfile.TemporaryDirectory() as tmp:
        job = os.path.join(tmp, 'job')
        with open(job, 'w') as f:
            f.write(GUEST_JOB)
        frames = parse_frames(boot(machine, ['script', job], zobrix))
        for name in ['versions', 'drivers', 'lspci', 'answers']:
            if name not in frames or frames[name].rc != 0:
                raise SystemExit(f'{machine}: the guest\'s {name} run failed: {frames.get(name)}')
        guest = guest_answers(frames['answers'].out)
        head = header_comment(machine, frames)
        draft = os.path.join(tmp, 'draft.pci')
        with open(draft, 'w') as f:
            f.write(head + frames['lspci'].out)
        cards = mech1_cards(sim, draft)
        devs = sorted({dev for dev, _ in guest})
        if sorted(cards) != devs:
            raise SystemExit(f'{machine}: zobrix-sim finds devices {sorted(cards)} in the capture, '
                             f'the guest has {devs}')
        default = sim_answers(sim, draft, cards, guest)
        extra = {dev: wmask_lines(guest, default, dev) for dev in devs}
        text = head + with_wmask(frames['lspci'].out, extra)
        final = os.path.join(tmp, 'final.pci')
        with open(final, 'w') as f:
            f.write(text)
        after = sim_answers(sim, final, mech1_cards(sim, final), guest)
        if after != guest:
            bad = [f'{dev:02x}/{off:02X}' for dev, off in guest if after[(dev, off)] != guest[(dev, off)]]
            raise SystemExit(f'{machine}: with the wmask rows zobrix-sim still answers otherwise at {bad}')
        warnings = sim_run(sim, final, ['5']).err
    path = os.path.join(out_dir, f'qemu-{machine}.pci')
    with open(path, 'w') as f:
        f.write(text)
    print(f'{path}: {len(devs)} bus-0 function-0 devices; zobrix-sim answers writes to all '
          f'{len(guest)} of their header dwords as the guest did')
    for dev in devs:
        for line in extra[dev]:
            print(f'  00:{dev:02x}.0  {line}')
    print(f'  loader warnings: {warnings.strip() or "none"}')


def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    ap.add_argument('machines', nargs='*', metavar='MACHINE', help='pc, q35 (default: both)')
    ap.add_argument('--zobrix', default=os.path.join(ROOT, 'build', 'zobrix'))
    ap.add_argument('--sim', default=os.path.join(ROOT, 'build', 'zobrix-sim'))
    ap.add_argument('--out', default=os.path.join(ROOT, 'machines'))
    args = ap.parse_args()
    if set(args.machines) - {'pc', 'q35'}:
        ap.error('the machines are pc and q35')
    ensure_packages()
    for machine in args.machines or ['pc', 'q35']:
        capture(machine, args.zobrix, args.sim, args.out)
    return 0


if __name__ == '__main__':
    sys.exit(main())
