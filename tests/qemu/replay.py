#!/usr/bin/env python3
"""Replay equals reality: zobrix in a QEMU guest and zobrix-sim on the
capture of that guest (machines/qemu-MACHINE.pci, made by scripts/capture.py)
print the same, line for line, in every command form.

  replay.py --sim FILE --capture FILE --keep DIR MACHINE

Every form runs once in the guest, the part `replay` of the machine's
shared boot (linux_guest.py, which kept its output in DIR), and once with `zobrix-sim --machine
CAPTURE`, each from the same state: zobrix-sim starts from the file on
every run; in the guest the forms that only read come first, and each
write is put back before the next form. Compared: the whole output up to
the guest's first mechanism #2 card line (see MECHANISM_2), exit status 0
on both sides and nothing on the guest's stderr. No register is exempt:
none of these guests' registers changes by itself (the last form, the
whole space read again after all the writes, would show one).

Exit status: 0 every form alike, 1 a form differs, 77 skipped (the shared
boot did not run: packages missing, not root).
"""
import difflib
import sys

from harness.guest import shared_frames
from harness.options import command_line
from harness.sim import sim_run
from harness.tool import CARD_LINE, mech1, parse_run

# Mechanism #2 is not compared. QEMU's chipsets do not implement it: ports
# 0xC000-0xCFFF stay ordinary I/O ports, and where a device's I/O BAR lies
# there (an e1000's at 0xC000) the guest's scan reads its I/O registers as
# a card (METHOD=2 DEV=00 ID=00000000). A machine file holds configuration
# space only, so the capture says `mechanisms 1` and zobrix-sim shows no
# mechanism #2 card; the guest's are printed for the record.
MECHANISM_2 = ("not compared: QEMU has no mechanism #2; the guest's window 0xC000-0xCFFF "
               "holds ordinary I/O registers, which a machine file does not model")

# Every header dword is written with all ones and with zeros, each on a
# fresh state. Offsets that are not a multiple of 4 are left out: QEMU's
# host bridge keeps bits 1-0 of CONFIG_ADDRESS and transfers the four
# bytes from that offset (offset 02 of its i440FX reads 01031237), where a
# conforming host bridge, the simulated one included, transfers the
# aligned dword; a machine file cannot express that.
WRITTEN = range(0, 0x40, 4)
VALUES = ['FFFFFFFF', '00000000']

# In the guest, the value of a register from sysfs, then the write framed,
# then the saved value written back. Writing all ones to a bridge's 0x3C
# sets its secondary bus reset bit: the devices behind it (no card of the
# scan) lose their settings, so later runs may show fewer mechanism #2 cards.
GUEST_HELPERS = r'''
w() {
    s=$(od -An -tx4 -j$((0x$3)) -N4 /sys/bus/pci/devices/0000:$5/config | tr -d ' ')
    frame $1 zobrix $2 $3 $4
    zobrix $2 $3 $s >/dev/null
}
'''


def forms(cards):
    """[(name, arguments, bus:dev.fn of the card a write changes or None)]."""
    out = [('windows', [], None), ('header', ['FFFF'], None), ('full', ['FFFE'], None),
           ('single', ['5'], None)]
    for c in cards:
        n = f'{c.num:X}'
        out += [(f'card{n}-header', [n, 'FFFF'], None), (f'card{n}-full', [n, 'FFFE'], None),
                (f'card{n}-read', [n, '3C'], None),
                (f'card{n}-five', [n, '10', 'FFFFFFFF', '0', '0'], None)]
    for c in cards:
        n = f'{c.num:X}'
        out += [(f'card{n}-write{off:02X}-{d[0]}', [n, f'{off:02X}', d], f'00:{c.dev:02x}.0')
                for off in WRITTEN for d in VALUES]
    # The whole space again after all the writes: a register that changes
    # by itself, or a write not put back, shows here.
    out.append(('full-again', ['FFFE'], None))
    return out


def planned_forms(sim, capture):
    """(the forms for the cards of CAPTURE, zobrix-sim's listing of it)."""
    listing = sim_run(sim, capture, ['5'])
    if listing.rc != 0:
        raise SystemExit(f'zobrix-sim refuses {capture}: {listing.err}')
    return forms(mech1(parse_run(listing.out)[1])), listing


def guest_job(forms):
    """This harness's part of the shared boot's job."""
    lines = [GUEST_HELPERS]
    for name, args, bdf in forms:
        if bdf:
            lines.append(f'w {name} {" ".join(args)} {bdf}')
        else:
            lines.append(f'frame {name} zobrix {" ".join(args)}')
    return '\n'.join(lines) + '\n'


def split_mechanisms(text):
    """(lines up to the first mechanism #2 card line, lines from there)."""
    lines = text.splitlines()
    for i, line in enumerate(lines):
        m = CARD_LINE.match(line)
        if m and m.group(2) == '2':
            return lines[:i], lines[i:]
    return lines, []


def compare(name, args, guest, sim):
    """Problems of one form: its guest frame against its zobrix-sim run."""
    what = f'{name} (zobrix {" ".join(args)})'
    if guest is None:
        return [f'{what}: no output from the guest']
    problems = []
    if guest.rc != 0 or guest.err:
        problems.append(f'{what}: guest exit status {guest.rc}, stderr {guest.err!r}')
    if sim.rc != 0:
        problems.append(f'{what}: zobrix-sim exit status {sim.rc}, stderr {sim.err!r}')
    real = split_mechanisms(guest.out)[0]
    replayed, replayed_2 = split_mechanisms(sim.out)
    if replayed_2:
        problems.append(f'{what}: zobrix-sim shows mechanism #2 cards; the capture must say '
                        '`mechanisms 1`')
    if real != replayed:
        diff = list(difflib.unified_diff(real, replayed, 'guest', 'zobrix-sim', lineterm='', n=1))
        problems.append(f'{what}: differs\n' + '\n'.join('      ' + d for d in diff[:40]))
    return problems


def main():
    args = command_line(__doc__, ['sim', 'capture'], shared=True).parse_args()
    todo, listing = planned_forms(args.sim, args.capture)
    frames = shared_frames(args.keep, args.machine, 'replay')
    problems = []
    for name, form_args, _ in todo:
        problems += compare(name, form_args, frames.get(name), sim_run(args.sim, args.capture, form_args))
    for line in problems:
        print(f'!! {line}')
    print(f'{args.machine}: {len(todo)} command forms, {len(problems)} problems')
    if problems:
        print('   another QEMU, firmware or kernel than the capture\'s (see its first lines)? '
              'Regenerate: PYTHONPATH=tests python3 scripts/capture.py')
    if listing.err:
        print(f'   loading the capture warns: {listing.err.strip()}')
    if 'windows' in frames:
        print(f'   mechanism #2, {MECHANISM_2}; the guest\'s window listing shows:')
        for line in split_mechanisms(frames['windows'].out)[1] or ['(no card)']:
            print(f'      {line}')
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
