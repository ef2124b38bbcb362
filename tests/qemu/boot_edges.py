#!/usr/bin/env python3
"""zobrix.img on a medium it cannot write: write-protected, and full.

  boot_edges.py --image zobrix.img [--medium MEDIUM] [--keep DIR] MACHINE

Two boots of the machine from MEDIUM (check_boot.py's: floppy, the
default, under SeaBIOS, or efi-stick under OVMF), each typed `1 4` three
times over COM1. Checked:

  1 write-protected: the medium's word before the first run's output,
    once; every run shown alike; the medium as it was, byte for byte
  2 full: a filler file leaves two clusters free. The first run fits;
    the second does not, and the medium's word follows its output, once;
    the third is shown alike, kept nowhere. ZOBRIX.TXT holds the first run
    and what fitted of the second (the BIOS path writes the volume full;
    UEFI's FAT driver refuses the whole write), and fsck.fat finds the
    volume clean: size, cluster chain and both FATs agree

Exit status: 0 all checks pass, 1 a check fails, 77 skipped (QEMU or
mtools missing).
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

from harness.boot import MEDIA, OVMF_FIRMWARE, PROMPT, Pc, echo, medium_options
from harness.checks import run_checks
from harness.guest import SKIP
from harness.options import command_line

LINE = '1 4'
RUNS = 3
CLUSTER = 512
FREE_CLUSTERS = 2


def boot(machine, medium, image, work, deadline, readonly=False):
    """The output each typed line showed, between its echo and the next prompt."""
    media = medium_options(medium, image)
    if readonly:
        media = [m + ',readonly=on' if m.startswith('file=') else m for m in media]
    pc = Pc(machine, media, work, deadline, MEDIA[medium].firmware)
    try:
        shown = []
        pc.prompts(1)
        for n in range(2, RUNS + 2):
            start = len(pc.serial)
            pc.type(LINE)
            pc.prompts(n)
            shown.append(pc.serial[start + len(echo(LINE)):-len(PROMPT)].decode('latin-1'))
        pc.qmp.run('quit')
        pc.proc.communicate(timeout=10)
    finally:
        pc.proc.kill()
    return shown


def said(extra):
    """Whether EXTRA is the medium's word: CR LF lines that name ZOBRIX.TXT."""
    return bool(extra) and 'ZOBRIX.TXT' in extra and extra.endswith('\r\n') and \
        not re.search(r'CARD #|ZOBRIX \(V', extra)


def check_readonly(r):
    """1 write-protected: said once before the first output; every run shown; the medium untouched."""
    first, *rest = r['readonly']
    out = rest[0]
    problems = []
    if not first.endswith(out) or not said(first[:-len(out)]):
        problems.append(f'first run {first[:200]!r}: no word of the medium before its output')
    if any(run != out for run in rest):
        problems.append('the later runs show otherwise than the second')
    if not r['untouched']:
        problems.append('the write-protected medium changed')
    return problems, [f'the word: {first[:-len(out)].strip()!r}']


def check_full(r):
    """2 full: the second run not kept whole, said once after its output; ZOBRIX.TXT whole, fsck.fat clean."""
    first, second, third = r['full']
    problems = []
    if not second.startswith(first) or not said(second[len(first):]):
        problems.append(f'second run ends {second[-200:]!r}: no word of the medium after it')
    if third != first:
        problems.append('the third run shows otherwise than the first')
    kept = r['report']
    fits = 0 if r['firmware'] == OVMF_FIRMWARE else FREE_CLUSTERS * CLUSTER - len(first)
    if kept != first + first[:fits]:
        problems.append(f'ZOBRIX.TXT holds {len(kept)} bytes, want the first run and what '
                        f'fitted of the second: {len(first) + fits}')
    if r['fsck'].returncode:
        problems.append(f'fsck.fat: {r["fsck"].stdout}')
    return problems, [f'the word: {second[len(first):].strip()!r}', f'{len(kept)} bytes kept']


def fill(image, work):
    """Fills the volume with one file but FREE_CLUSTERS clusters."""
    free = int(re.search(r'([\d ]+) bytes free', subprocess.run(
        ['mdir', '-i', image, '::'], capture_output=True, text=True).stdout).group(1).replace(' ', ''))
    filler = os.path.join(work, 'FILLER.BIN')
    with open(filler, 'wb') as f:
        f.write(b'\0' * (free - FREE_CLUSTERS * CLUSTER))
    subprocess.run(['mcopy', '-i', image, filler, '::FILLER.BIN'], check=True)


def main():
    ap = command_line(__doc__, ['image'])
    ap.add_argument('--medium', default='floppy', choices=['floppy', 'efi-stick'])
    args = ap.parse_args()
    missing = [p for p in ('qemu-system-x86_64', 'mcopy', 'fsck.fat') if not shutil.which(p)]
    if missing:
        print(f'SKIPPED: {" and ".join(missing)} not installed')
        return SKIP
    started = time.monotonic()
    r = {'firmware': MEDIA[args.medium].firmware}
    with tempfile.TemporaryDirectory(prefix='zobrix-boot-edges.') as work:
        image = os.path.join(work, 'medium.img')
        shutil.copyfile(args.image, image)
        r['readonly'] = boot(args.machine, args.medium, image, work, started + 60,
                             readonly=True)
        with open(args.image, 'rb') as a, open(image, 'rb') as b:
            r['untouched'] = a.read() == b.read()
        fill(image, work)
        r['full'] = boot(args.machine, args.medium, image, work, started + 120)
        r['report'] = subprocess.run(['mtype', '-i', image, '::ZOBRIX.TXT'],
                                     capture_output=True).stdout.decode('latin-1')
        r['fsck'] = subprocess.run(['fsck.fat', '-n', image], capture_output=True, text=True)
    print(f'{args.machine}: two boots in {time.monotonic() - started:.1f} s')
    return run_checks(f'{args.machine} {args.medium}', [check_readonly, check_full], r)


if __name__ == '__main__':
    sys.exit(main())
