"""Running a harness's checks, and the checks that more than one harness
makes of the tool's runs. A check takes what a boot produced and returns
(problems, notes); its docstring's first line is its verdict's title."""
import subprocess

from .lspci import parse_lspci_buses
from .tool import (BANNER, fmt, mech1, mech2, parse_run, refusal_prefix, register_lines,
                   window_lines)

# Written to the interrupt line by `n 3C d`: an IRQ no firmware assigns.
NEW_LINE = 0xA5


def line_written(old):
    """The interrupt line register after NEW_LINE is written over OLD: the
    interrupt pin and the grant and latency bytes above it are read-only."""
    return old & ~0xFF | NEW_LINE


def hexpairs(pairs):
    return ' '.join(f'{d:02X}:{i:08X}' for d, i in pairs)


def run_checks(machine, checks, subject):
    """Runs each check on what a machine's boot produced and prints its
    verdict (the first line of its docstring), problems and notes.
    Returns the exit status: 1 when a check fails."""
    failed = 0
    for check in checks:
        try:
            problems, notes = check(subject)
        except (KeyError, IndexError, StopIteration, ValueError) as e:
            # a card where the guest has no device, a missing row, ...
            problems, notes = [f'cannot compare: {type(e).__name__} {e}'], []
        title = check.__doc__.split('\n')[0]
        print(f'[{"FAIL" if problems else "PASS"}] {machine}: {title}')
        for line in problems:
            print(f'    !! {line}')
        for line in notes:
            print(f'       {line}')
        failed += bool(problems)
    print(f'{machine}: {len(checks) - failed} of {len(checks)} checks pass')
    return 1 if failed else 0


def scan_problems(name, frame, want, mech2_devs):
    """Problems of one complete run: exit status 0, nothing on stderr, the
    banner first; the mechanism #1 cards (DEV, ID) as WANT, then mechanism
    #2 cards at the devices MECH2_DEVS, numbered from 1 on, all on bus 0."""
    head, cards = parse_run(frame.out)
    problems = []
    if frame.rc != 0 or frame.err or head != BANNER:
        problems.append(f'{name}: exit status {frame.rc}, stderr {frame.err!r}, head {head}')
    got = [(c.dev, c.id) for c in mech1(cards)]
    if got != want:
        problems.append(f'{name}: mechanism #1 cards (DEV:ID) {hexpairs(got)}, '
                        f'want {hexpairs(want)}')
    if cards != mech1(cards) + mech2(cards):
        problems.append(f'{name}: mechanism #2 cards do not follow mechanism #1')
    if [c.num for c in cards] != list(range(1, len(cards) + 1)) or any(c.bus for c in cards):
        problems.append(f'{name}: card numbers {[c.num for c in cards]} or bus wrong')
    if [c.dev for c in mech2(cards)] != mech2_devs:
        problems.append(f'{name}: mechanism #2 devices {[c.dev for c in mech2(cards)]}, '
                        f'I/O BARs cover the ports of {mech2_devs}')
    return problems


def mech2_notes(cards, owners):
    return [f'CARD #{c.num} METHOD=2 DEV={c.dev:02X} ID={c.id:08X}: its ports belong to '
            f'{owners.get(c.dev)}; window lines {c.body}' for c in mech2(cards)]


def selected_problems(name, out, card, reg, before, after=None):
    """Problems of an `n r` run (`n r d` with AFTER): the register lines
    under CARD's card line, nothing under the others."""
    want = register_lines(reg, before, after)
    return [f'{name}: card {c.num} shows {c.body}, want {want if c.num == card else []}'
            for c in parse_run(out)[1] if c.body != (want if c.num == card else [])]


def refused_problems(name, frame, program, args):
    """Problems of a refused run: exit status 2, the banner alone, one line
    on stderr that names the program and quotes the refused argument."""
    err = frame.err.splitlines()
    prefix = refusal_prefix(program, args)
    if frame.rc != 2 or frame.out.splitlines() != BANNER or len(err) != 1 or \
            not err[0].startswith(prefix):
        return [f'{name}: exit status {frame.rc}, stdout {frame.out!r}, stderr {frame.err!r}; '
                f'want 2, the banner alone and {prefix}...']
    return []


def window_problems(cards, expected_of):
    """(problems, notes) of the window listing's mechanism #1 cards against
    expected_of(card), pci.expected_windows' account of the card."""
    problems, notes = [], []
    for card in mech1(cards):
        got = window_lines(card)
        if got is None:
            problems.append(f'card {card.num}: not a window line in {card.body}')
            continue
        expected = expected_of(card)
        want = [w for _, w, _, _ in expected if w]
        if got != want:
            problems.append(f'card {card.num} DEV={card.dev:02X}: {[fmt(w) for w in got]}, '
                            f'expected {[fmt(w) for w in want]}')
        notes.append(f'CARD #{card.num} DEV={card.dev:02X}')
        for off, w, why, address in expected:
            if w and address is not None and w.base != address:
                problems.append(f'card {card.num} {off:02X}: base {w.base:08X}, '
                                f'mapped at {address:08X}')
            if w:
                notes.append(f'  {off:02X}  {fmt(w):40s}  {why}')
    return problems, notes


def saved_bus_problems(what, saved, want):
    """Problems of a saved machine's bridges as `lspci -F SAVED -vv`
    decodes them: each bridge of WANT, (bus, dev, fn) -> (primary,
    secondary, subordinate), on a Bus: line with those numbers, and no
    other bridge."""
    text = subprocess.run(['lspci', '-F', saved, '-vv'], capture_output=True, text=True).stdout
    got = {loc[1:]: buses for loc, buses in parse_lspci_buses(text).items() if loc[0] == 0}
    return [f'{what}: lspci -F -vv shows {loc} with bus numbers {got.get(loc, "none")}, '
            f'want {want.get(loc, "none")}'
            for loc in sorted(set(got) | set(want)) if got.get(loc) != want.get(loc)]


def tick_problems(what, runs, ticks, changed, min_ticks):
    """The verdict on the timer ticks that interrupted RUNS listings of WHAT:
    not one may have found a register moved, and there must be enough of
    them to have caught one. Returns (problems, note)."""
    problems = []
    if changed:
        problems.append(f'{changed} of {ticks} timer ticks in the {what} found a register moved')
    if ticks < min_ticks:
        problems.append(f'only {ticks} timer ticks in {runs} {what}')
    return problems, f'{ticks} ticks in {runs} {what}, {changed} found one moved'
