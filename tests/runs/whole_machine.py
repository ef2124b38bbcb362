#!/usr/bin/env python3
"""The whole-machine switch in zobrix-sim, against lspci and the trace.

- On every capture given, the card lines of `zobrix-sim /A` are the
  functions that lspci itself reads from the capture (`lspci -F -xxx` on
  the capture as zobrix-sim saves it: lspci reads some captures only so),
  on the buses that the bridges of bus 0 lead to by the bytes lspci shows,
  in depth-first order: each bus's functions follow the bridge that leads
  to it.  The functions on other buses are named by bus in one
  warning, and a run without the switch gives no such warning.
- `--all` is the same run as `/A`.
- On MACHINE, the trace of the /A window listing touches no port of
  mechanism #2's window; every all-ones write finds the function's I/O and
  memory decoding off (a host bridge's excepted), a bridge's bus-number and
  forwarding registers (0x18-0x34) are never written, and every command
  register ends as it began.  The number of port operations is printed.

usage: whole_machine.py SIM MACHINE CAPTURE...
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

from harness.lspci import parse_lspci_hex
from harness.sim import sim_run
from harness.tool import CARD_LINE

UNREACHED = re.compile(r'no bridge that the scan followed leads to bus(?:es)? (.*): /A does not list (?:it|them)$')
TRACE = re.compile(r'(outl|inl|outb|inb) ([0-9a-f]{4}) (?:-> )?([0-9a-f]+)$')

COMMAND, CLASS, ALL_ONES = 0x04, 0x08, 0xFFFFFFFF
BRIDGE_FORWARDING = range(0x18, 0x38)  # bus numbers, windows, upper halves


def lspci_functions(sim, capture, tmp):
    """(bus, dev, fn) -> configuration bytes of each function of domain
    0000, as lspci reads them from the capture."""
    saved = os.path.join(tmp, os.path.basename(capture))
    subprocess.run([sim, '--machine', capture, '--save', saved, '1'], capture_output=True, check=True)
    text = subprocess.run(['lspci', '-F', saved, '-xxx'], capture_output=True, text=True,
                          check=True).stdout
    return {loc[1:]: data for loc, data in parse_lspci_hex(text).items() if loc[0] == 0}


def depth_first(config):
    """The functions the bridges of bus 0 lead to, in the order the scan
    meets them, and the buses reached: on each bus function 0 of each
    device, functions 1-7 where its header type has bit 7, and behind a
    PCI-to-PCI or CardBus bridge (layout 1 or 2) its secondary bus, if that
    is above the bridge's own and new."""
    order, reached = [], set()

    def present(loc):
        return loc in config and int.from_bytes(config[loc][0:4], 'little') != 0xFFFFFFFF

    def scan(bus):
        reached.add(bus)
        for dev in range(32):
            if not present((bus, dev, 0)):
                continue
            fns = range(8) if config[(bus, dev, 0)][0x0E] & 0x80 else [0]
            for loc in [(bus, dev, fn) for fn in fns if present((bus, dev, fn))]:
                order.append(loc)
                header = config[loc]
                sec = header[0x19]
                if header[0x0E] & 0x7F in (1, 2) and sec > bus and sec not in reached:
                    scan(sec)

    scan(0)
    return order, reached


def capture_problems(sim, capture, tmp):
    problems = []
    config = lspci_functions(sim, capture, tmp)
    want, reached = depth_first(config)
    run = sim_run(sim, capture, ['/A', '1'])
    cards = [m for m in map(CARD_LINE.match, run.out.splitlines()) if m]
    # under /A 1 every card line is mechanism #1's and names its function
    if any(m.group(2) != '1' or m.group(5) is None for m in cards):
        problems.append('a card line under /A 1 is not METHOD=1 with FUN=')
    got = [m.groups()[2:] for m in cards]  # (bus, dev, fun, id)
    got_locs = [(int(b, 16), int(d, 16), int(f or 0)) for b, d, f, _ in got]
    if got_locs != want:
        problems.append(f'card lines {got_locs}, lspci gives {want}')
    for (b, d, f, ident), loc in zip(got, got_locs):
        if loc in config and int(ident, 16) != int.from_bytes(config[loc][0:4], 'little'):
            problems.append(f'{loc}: ID {ident}, lspci {config[loc][0:4].hex()}')
    buses = {}
    for loc in config:
        if loc[0] not in reached:
            buses[loc[0]] = buses.get(loc[0], 0) + 1
    said = [UNREACHED.search(l) for l in run.err.splitlines()]
    said = [m.group(1) for m in said if m]
    want_said = [', '.join(f'{b:02x} ({n} function{"s" if n > 1 else ""})'
                           for b, n in sorted(buses.items()))] if buses else []
    if said != want_said:
        problems.append(f'warning names {said}, expected {want_said}')
    plain = sim_run(sim, capture, ['1'])
    if any(UNREACHED.search(l) for l in plain.err.splitlines()):
        problems.append('a run without /A warns of buses no bridge leads to')
    return problems


def function_text(func):
    """Bits 23-8 of CONFIG_ADDRESS as lspci names the function."""
    return f'{func >> 8:02x}:{(func >> 3) & 31:02x}.{func & 7}'


def trace_problems(sim, machine):
    """The /A window listing's port operations, as register accesses."""
    run = subprocess.run([sim, '--machine', machine, '--trace', '/A'], capture_output=True,
                         text=True)
    problems, ops = [], 0
    address = 0
    command, first_command, host, bridge = {}, {}, set(), set()
    for line in run.stderr.splitlines():
        m = TRACE.match(line)
        if not m:
            continue
        ops += 1
        op, port, val = m.group(1), int(m.group(2), 16), int(m.group(3), 16)
        if 0xC000 <= port <= 0xCFFF:
            problems.append(f'mechanism #2 window touched: {line}')
        if op == 'outl' and port == 0xCF8:
            address = val
            continue
        if not address & 0x80000000 or port != 0xCFC:
            continue
        func, reg = (address >> 8) & 0xFFFF, address & 0xFC
        where = f'{function_text(func)} register {reg:02x}'
        if op == 'inl' and reg == CLASS and val >> 16 == 0x0600:
            host.add(func)
        if op == 'inl' and reg == 0x0C and (val >> 16) & 0x7F == 1:
            bridge.add(func)
        if reg == COMMAND:
            command[func] = val & 0xFFFF
            first_command.setdefault(func, val & 0xFFFF)
            if op == 'outl' and val >> 16:
                problems.append(f'{where}: status bits written {val:08x}')
        elif op == 'outl' and val == ALL_ONES:
            if func not in host and command.get(func, 3) & 3:
                problems.append(f'{where}: all ones with decoding on ({command.get(func)})')
        if op == 'outl' and func in bridge and reg in BRIDGE_FORWARDING:
            problems.append(f'{where}: a bridge register written {val:08x}')
    for func, cmd in command.items():
        if cmd != first_command[func]:
            problems.append(f'{function_text(func)}: command {cmd:04x} at the end, '
                            f'{first_command[func]:04x} before')
    if not first_command:
        problems.append('no command register read: nothing sized with decoding off')
    print(f'{machine}: /A window listing, {ops} port operations')
    card_list = subprocess.run([sim, '--machine', machine, '--trace', '/A', '1'],
                               capture_output=True, text=True)
    print(f'{machine}: /A card listing, '
          f'{sum(bool(TRACE.match(l)) for l in card_list.stderr.splitlines())} port operations')
    return problems


def main():
    sim, machine, captures = sys.argv[1], sys.argv[2], sys.argv[3:]
    if not shutil.which('lspci'):
        print("SKIPPED: pciutils' lspci is not installed (apt-get install pciutils)")
        return 77
    problems = [f'{machine}: {p}' for p in trace_problems(sim, machine)]
    by_switch = sim_run(sim, machine, ['/A', 'FFFE'])
    by_option = subprocess.run([sim, '--all', '--machine', machine, 'FFFE'], capture_output=True,
                               text=True)
    if (by_option.stdout, by_option.stderr) != (by_switch.out, by_switch.err):
        problems.append(f'{machine}: --all FFFE differs from /A FFFE')
    with tempfile.TemporaryDirectory() as tmp:
        for capture in captures:
            problems += [f'{capture}: {p}' for p in capture_problems(sim, capture, tmp)]
    for p in problems:
        print(p)
    print(f'{len(captures)} captures, {len(problems)} problems')
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
