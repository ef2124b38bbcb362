#!/usr/bin/env python3
"""One Linux guest boot of a QEMU machine for every harness that runs
zobrix under Linux: each harness adds its part to the guest's job and
checks its part of what the guest printed (harness.guest.shared_frames).

  linux_guest.py --zobrix FILE --sim FILE --capture FILE [--helper FILE]
                 [--no-ioperm FILE] --keep DIR MACHINE PART...

PART names a harness's part; they run in this order, whatever the order
on the command line, each leaving every register as it found it:

  guest        check_guest.py: every command form against the kernel and lspci
  dos          check_dos.py: ZOBRIX.COM's command lines, run by zobrix
  write-error  write_error.py: reports lost to /dev/full and a closed pipe
  interrupt    faults.py interrupt: interrupted window listings (--helper)
  replay       replay.py: the forms zobrix-sim replays on the capture; after
               the parts above, as its all ones in a bridge's register 3C
               reset the devices behind the bridge
  lockdown     faults.py lockdown: last, as the kernel stays locked down
               (--no-ioperm)

QEMU's own device list (QMP) picks the card `n 3C d` writes; a prelude of
the job reads that card's interrupt line register before any part runs.
DIR keeps the console log and the output (harness.guest.shared_output),
which is removed first: a boot that skips leaves none behind.
Exit status: 0 the guest finished, 1 it did not, 77 skipped (packages
missing, not root).
"""
import os
import sys
import tempfile
import time

import check_dos
import check_guest
import faults
import replay
import write_error
from harness.frames import MARK
from harness.guest import boot, ensure_packages, shared_output
from harness.options import command_line
from harness.qmp import devices_at_reset, interrupt_card

# Exported, so that the command lines the parts run with sh -c see them.
PRELUDE = r'''export card={card:X}
export pick=$(ls -d /sys/bus/pci/devices/0000:00:*.0 | sed -n "$((0x$card))p")
export old=$(od -An -tx4 -j60 -N4 $pick/config | tr -d ' ')
'''

# Each part's job, from the command line's arguments.
PARTS = {
    'guest': lambda args: check_guest.guest_job(),
    'dos': lambda args: check_dos.linux_job(args.card),
    'write-error': lambda args: write_error.guest_job(),
    'interrupt': lambda args: faults.interrupt_job(),
    'replay': lambda args: replay.guest_job(replay.planned_forms(args.sim, args.capture)[0]),
    'lockdown': lambda args: faults.lockdown_job(),
}


def job(args):
    """The whole job: the prelude, then each part, its frames named PART.NAME."""
    text = PRELUDE.format(card=args.card)
    for part in PARTS:
        if part in args.parts:
            text += f'PART={part}.\n' + PARTS[part](args)
    return text


def main():
    ap = command_line(__doc__, ['zobrix', 'sim', 'capture'], ['helper', 'no-ioperm'])
    ap.add_argument('parts', nargs='+', choices=list(PARTS), metavar='PART',
                    help=f'the parts to run: {", ".join(PARTS)}')
    args = ap.parse_args()
    if not args.keep:
        ap.error('--keep DIR is needed: the harnesses read the output there')
    # the programs that parts run in the guest besides zobrix
    added = []
    for part, program in [('interrupt', args.helper), ('lockdown', args.no_ioperm)]:
        if part in args.parts and not program:
            ap.error(f'the part {part} needs its helper program')
        added += ['--add', program] if part in args.parts else []
    output = shared_output(args.keep, args.machine)
    if os.path.exists(output):
        os.unlink(output)
    ensure_packages()
    started = time.monotonic()
    with tempfile.TemporaryDirectory(prefix='zobrix-linux.') as work:
        args.card = interrupt_card(devices_at_reset(args.machine, work, started + 60))
        script = os.path.join(work, 'job')
        with open(script, 'w') as f:
            f.write(job(args))
        text = boot(args.machine, ['script', script], args.zobrix, args.keep,
                    f'linux-{args.machine}', added)
    print(f'{args.machine}: the guest ran {", ".join(p for p in PARTS if p in args.parts)} '
          f'in {time.monotonic() - started:.1f} s; {text.count(f"{MARK} END")} runs framed, '
          f'kept in {output}')
    return 0


if __name__ == '__main__':
    sys.exit(main())
