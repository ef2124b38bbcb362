#!/usr/bin/env python3
"""QEMU test of the whole-machine switch /A of the hardware build of zobrix.

Boots a guest of MACHINE-tree (guest.sh: bridges with devices behind them,
a multi-function device) with QEMU tracing every configuration access and
every port operation, runs zobrix /A in its forms and checks them against
the guest's kernel (sysfs `config` and `resource`), pciutils and the trace:

  - the card lines of every /A run are the kernel's functions on every
    bus, in the order of a scan from bus 0 that lists functions 1-7 where
    the header type says so and takes each bridge to its secondary bus;
  - /A FFFF and /A FFFE show the kernel's configuration bytes;
  - the window lines show the kernel's sizes and addresses, for the
    registers of each function's header layout;
  - every function's configuration space is as it was after each run,
    a write to a function behind a bridge (/A n 3C d) excepted, which
    lands there and nowhere else;
  - while the window listing ran, no bridge had its bus numbers, base or
    limit registers (0x18-0x33) written, no port of 0xC000-0xCFFF was
    touched, and every function but a host bridge had its decoding off
    while its registers held all ones (harness/trace.py);
  - the port operations of the card listing `zobrix /A 0`, against those
    of `lspci -A intel-conf1` listing the same guest: no more;
  - the guest's report (the window listing, the full dump) loads in
    zobrix-sim as a machine that prints it again and whose saved file
    shows lspci -F the tree the guest's lspci -t shows, and (-vv) each
    bridge's primary, secondary and subordinate bus as the kernel reads
    them.

  whole_guest.py --zobrix FILE --sim FILE [--keep DIR] MACHINE

Exit status: 0 all checks pass, 1 a check fails, 77 skipped (packages
missing, not root).
"""
import os
import re
import subprocess
import sys
import tempfile

from harness.checks import run_checks, saved_bus_problems, selected_problems, window_problems
from harness.frames import parse_frames
from harness.guest import boot, ensure_packages
from harness.lspci import location
from harness.options import command_line
from harness.pci import ROM, expected_windows, whole_scan_order
from harness.sim import sim_run
from harness.sysfs import (IORESOURCE_PCI_FIXED, IORESOURCE_ROM_SHADOW, SYSFS_JOB, compare_configs,
                           kernel_regions, parse_resources, parse_snapshot)
from harness.tool import BANNER, FULL_ROWS, HEADER_ROWS, dump_rows, dword, parse_run, rows_of
from harness.trace import (CONFIG_PORTS, EVENTS, MARK_PORT, WINDOWS, port_ops, sections,
                           window_listing_problems)

NOT_FOLLOWED = 'BRIDGE NOT FOLLOWED'
WRITTEN_LINE = 0x5A  # what /A n 3C d writes: no firmware's IRQ
# The marks around the card listings: zobrix /A 0, lspci -A intel-conf1.
CARDS, CONF1 = WINDOWS + 2, WINDOWS + 4


def marked(name, first, command):
    """The job's frame NAME of COMMAND between the marks FIRST and FIRST + 1."""
    return f'frame {name} sh /tmp/marked {first} {first + 1} {command}\n'


# marked FIRST LAST CMD...: CMD between two writes to port 0x80, the
# values FIRST and LAST, which QEMU's trace shows around what CMD did.
JOB = SYSFS_JOB + r'''
cat >/tmp/marked <<'EOF'
mark() {
  printf "\\$(printf %o $1)" | dd of=/dev/port bs=1 seek=''' + f'{MARK_PORT}' + r''' count=1 2>/dev/null
}
first=$1 last=$2
shift 2
mark $first
"$@"
rc=$?
mark $last
exit $rc
EOF
frame tree lspci -t
frame resources resources
frame config-before snapshot
''' + marked('windows', WINDOWS, 'zobrix /A') + r'''frame config-after-windows snapshot
frame header zobrix /A FFFF
frame full zobrix /A FFFE
''' + marked('cards', CARDS, 'zobrix /A 0') + \
    marked('conf1', CONF1, 'lspci -A intel-conf1') + r'''frame config-after-dumps snapshot
# the last function behind a bridge: its interrupt line written, then put back
n=$(zobrix /A 0 | grep '^CARD #' | grep -v ' BUS=00 ' | tail -n 1 | sed 's/^CARD #\([0-9]*\) .*/\1/')
n=$(printf %X "$n")
old=$(zobrix /A $n 3C | sed -n 's/.*>>>> Reg 3C = //p')
frame nrd-write zobrix /A $n 3C ''' + f'{WRITTEN_LINE:X}' + r'''
frame config-nrd-written snapshot
frame nrd-restore zobrix /A $n 3C $old
frame config-nrd-restored snapshot
'''


def bdf(loc):
    return f'0000:{loc[0]:02x}:{loc[1]:02x}.{loc[2]}'


def scan_order(configs):
    """The functions a whole-machine scan lists, in its order, from the
    kernel's bytes: a bridge's secondary bus as its header gives it."""
    at = {(int(b[5:7], 16), int(b[8:10], 16), int(b[11])): c.data for b, c in configs.items()}
    return whole_scan_order(at, {loc: d[0x19] for loc, d in at.items() if d[0x0E] & 0x7F in (1, 2)})


class Guest:
    def __init__(self, args, frames, trace, work):
        self.machine, self.sim, self.frames, self.work = args.machine, args.sim, frames, work
        self.before = parse_snapshot(frames['config-before'].out)
        self.resources = parse_resources(frames['resources'].out)
        self.trace = sections(trace, {WINDOWS, CARDS, CONF1})
        self.order = scan_order(self.before)

    def cards(self, name):
        return parse_run(self.frames[name].out)[1]


def check_cards(g):
    """1 card lines: every function on every bus, as the kernel lists them.

    In the scan's order from bus 0, numbered from 1, under mechanism #1 (no
    mechanism #2 scan where mechanism #1 finds devices), for the window
    listing, both dumps and the card lines alone."""
    problems = []
    kernel = sorted(tuple(int(x, 16) for x in re.split('[:.]', b)[1:]) for b in g.before)
    if sorted(g.order) != kernel:
        problems.append(f'the bridges do not lead to every function the kernel has: '
                        f'{sorted(set(kernel) - set(g.order))} missing')
    want = [(*loc, dword(g.before[bdf(loc)].data, 0)) for loc in g.order]
    for name in ['windows', 'header', 'full', 'cards']:
        frame = g.frames[name]
        head, cards = parse_run(frame.out)
        if frame.rc != 0 or frame.err or head != BANNER:
            problems.append(f'{name}: exit status {frame.rc}, stderr {frame.err!r}, head {head}')
        got = [(c.bus, c.dev, c.fn, c.id) for c in cards]
        if got != want:
            problems.append(f'{name}: cards {got}, want {want}')
        if [c.num for c in cards] != list(range(1, len(cards) + 1)) or {c.method for c in cards} != {1}:
            problems.append(f'{name}: card numbers {[c.num for c in cards]} or methods wrong')
        if any(NOT_FOLLOWED in line for c in cards for line in c.body):
            problems.append(f'{name}: a bridge not followed')
    buses = sorted({loc[0] for loc in g.order})
    return problems, [f'{len(want)} functions on buses {buses}'] + \
        [f'{bdf(loc)}  ID={i:08X}' for *loc, i in want]


def check_dumps(g):
    """2 dumps: every dword of every function as sysfs reads it."""
    problems = []
    for name, rows in [('header', HEADER_ROWS), ('full', FULL_ROWS)]:
        for card in g.cards(name):
            want = rows_of(g.before[bdf((card.bus, card.dev, card.fn))].data, rows)
            if dump_rows(card) != want:
                problems.append(f'{name}: card {card.num} {bdf((card.bus, card.dev, card.fn))} '
                                f'shows {card.body[:4]}..., sysfs {want[:4]}...')
    return problems, []


def check_windows(g):
    """3 window listing: the kernel's sizes and addresses, by header layout.

    A plain function's six BARs and ROM at 0x30, a bridge's two BARs and
    ROM at 0x38.  Two of the kernel's resources are not the register's: a
    ROM that is the BIOS's copy at 0xC0000, left out of the comparison, and
    the fixed ports of a legacy IDE channel, whose register reads 0."""
    cards = g.cards('windows')
    names = {c.num: bdf((c.bus, c.dev, c.fn)) for c in cards}
    shadowed = [c for c in cards if g.resources[names[c.num]][ROM][2] & IORESOURCE_ROM_SHADOW]
    for card in shadowed:
        card.body[:] = [line for line in card.body if 'BIOS' not in line]
    fixed = {n for n in names.values() if any(f & IORESOURCE_PCI_FIXED for _, _, f in g.resources[n][:ROM])}

    def expected(card):
        res = [(0, 0, 0) if f & IORESOURCE_PCI_FIXED or (bar == ROM and card in shadowed) else (s, e, f)
               for bar, (s, e, f) in enumerate(g.resources[names[card.num]])]
        return expected_windows(g.before[names[card.num]].data, kernel_regions(res, None), whole=True)
    problems, notes = window_problems(cards, expected)
    return problems, notes + [f'ROM of {names[c.num]} shadowed at C0000: left out' for c in shadowed] + \
        [f'{n}: fixed legacy ports, the registers read 0' for n in sorted(fixed)]


def check_restored(g):
    """4 nothing changed: every register as it was after each run."""
    after_windows = parse_snapshot(g.frames['config-after-windows'].out)
    after_dumps = parse_snapshot(g.frames['config-after-dumps'].out)
    return (compare_configs(g.before, after_windows, '/A') +
            compare_configs(after_windows, after_dumps, '/A FFFF, /A FFFE, /A 0')), []


def check_write(g):
    """5 /A n r d behind a bridge: the function's interrupt line written and put back."""
    problems = []
    cards = g.cards('nrd-write')
    card = next((c for c in cards if c.body), None)
    if card is None or card.bus == 0:
        return [f'nrd-write: no register lines under a card behind a bridge: {g.frames["nrd-write"].out}'], []
    name = bdf((card.bus, card.dev, card.fn))
    old = dword(g.before[name].data, 0x3C)
    new = old & ~0xFF | WRITTEN_LINE
    before = parse_snapshot(g.frames['config-after-dumps'].out)
    for frame, first, second, snap in [('nrd-write', old, new, 'config-nrd-written'),
                                       ('nrd-restore', new, old, 'config-nrd-restored')]:
        problems += selected_problems(frame, g.frames[frame].out, card.num, 0x3C, first, second)
        config = parse_snapshot(g.frames[snap].out)
        if dword(config[name].data, 0x3C) != second:
            problems.append(f'{snap}: sysfs reads {dword(config[name].data, 0x3C):08X} at 3C of '
                            f'{name}, want {second:08X}')
        problems += compare_configs({b: c for b, c in before.items() if b != name},
                                    {b: c for b, c in config.items() if b != name}, frame)
    return problems, [f'card {card.num:X} = {name}: 3C {old:08X} -> {new:08X} -> back']


def check_trace(g):
    """6 QEMU's trace: no bridge's buses or windows written, no port of C000-CFFF touched, decoding off.

    While the window listing ran: every configuration access QEMU passed to
    a function, and every port operation in mechanism #2's window
    (harness/trace.py)."""
    section = g.trace.get(WINDOWS)
    if section is None:
        return ['the trace lacks the marks around the window listing'], []
    return window_listing_problems(section)


def check_port_ops(g):
    """7 port operations: the card listing /A makes no more than lspci -A intel-conf1.

    Counted in QEMU's trace, every operation on ports CF8-CFF, of
    `zobrix /A 0` and of `lspci -A intel-conf1` listing the same guest."""
    ours, theirs = (g.trace.get(k) for k in [CARDS, CONF1])
    if ours is None or theirs is None:
        return ['the trace lacks the marks around the card listings'], []
    n_ours, n_theirs = len(port_ops(ours, CONFIG_PORTS)), len(port_ops(theirs, CONFIG_PORTS))
    listed = len([line for line in g.frames['conf1'].out.splitlines() if line.strip()])
    problems = []
    if listed != len(g.order):
        problems.append(f'lspci -A intel-conf1 lists {listed} functions, the kernel has {len(g.order)}')
    if not 0 < n_ours <= n_theirs:
        problems.append(f'zobrix /A 0 made {n_ours} port operations, lspci {n_theirs}')
    return problems, [f'zobrix /A 0: {n_ours} port operations on CF8-CFF; '
                      f'lspci -A intel-conf1: {n_theirs}']


def check_report(g):
    """8 report: the guest's /A report loads as its machine, its tree as the kernel's.

    The window listing and the full dump, put in one file, make a machine
    on which zobrix-sim /A and /A FFFE print them again, and whose saved
    file lspci -F shows as the tree the guest's lspci -t shows, each
    bridge with its bus numbers in the kernel's bytes (-vv); the window
    listing alone, whose bridges have no dump, gives the same tree but for
    a bridge to an empty bus, which no card line after it shows."""
    problems = []
    listing, dump = g.frames['windows'].out, g.frames['full'].out
    bridges = {location(b)[1:]: tuple(c.data[0x18:0x1B]) for b, c in g.before.items()
               if c.data[0x0E] & 0x7F in (1, 2)}
    tree = g.frames['tree'].out
    unseen = re.sub(r'-\[[0-9a-f]{2}(?:-[0-9a-f]{2})?\]--$', '', tree, flags=re.M)
    for what, text, runs, want_tree in [('listing and dump', listing + dump, [('/A',), ('/A', 'FFFE')], tree),
                                        ('listing alone', listing, [('/A',)], unseen)]:
        report, saved = os.path.join(g.work, 'report.txt'), os.path.join(g.work, 'saved.pci')
        with open(report, 'w') as f:
            f.write(text)
        for args in runs:
            again = sim_run(g.sim, report, args)
            want = listing if args == ('/A',) else dump
            if again.rc != 0 or again.out != want:
                problems.append(f'{what}: zobrix-sim {" ".join(args)} exits {again.rc}, prints '
                                f'{"the same" if again.out == want else "otherwise"}: {again.err}')
        subprocess.run([g.sim, '--machine', report, '--save', saved], capture_output=True, check=True)
        got = subprocess.run(['lspci', '-F', saved, '-t'], capture_output=True, text=True).stdout
        if got != want_tree:
            problems.append(f'{what}: lspci -F -t shows\n{got}where the guest\'s lspci -t gives\n{want_tree}')
        if runs[-1] == ('/A', 'FFFE'):
            problems += saved_bus_problems(what, saved, bridges)
    return problems, tree.splitlines() + [
        f'{bdf(loc)}: primary={p:02x}, secondary={s:02x}, subordinate={u:02x}'
        for loc, (p, s, u) in sorted(bridges.items())]


CHECKS = [check_cards, check_dumps, check_windows, check_restored, check_write, check_trace,
          check_port_ops, check_report]


def main():
    ap = command_line(__doc__, ['zobrix', 'sim'])
    args = ap.parse_args()
    ensure_packages()
    with tempfile.TemporaryDirectory(prefix='zobrix-whole.') as work:
        events, script = (os.path.join(work, n) for n in ['events', 'job'])
        machine = f'{args.machine}-tree'
        # kept with the console log: what a failed check looked at
        trace = os.path.join(args.keep or work, f'trace-whole-{machine}.log')
        # QEMU adds to the file it is given: the last run's trace goes first
        if os.path.exists(trace):
            os.remove(trace)
        with open(events, 'w') as f:
            f.write('\n'.join(EVENTS) + '\n')
        with open(script, 'w') as f:
            f.write(JOB)
        out = boot(machine, ['script', script], args.zobrix, args.keep, f'whole-{machine}',
                   ['--qemu', '-trace', '--qemu', f'events={events},file={trace}'])
        with open(trace, errors='replace') as f:
            g = Guest(args, parse_frames(out), f.read(), work)
        return run_checks(machine, CHECKS, g)


if __name__ == '__main__':
    sys.exit(main())
