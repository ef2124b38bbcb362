"""QEMU's trace of a guest's configuration accesses and port operations:
the events it takes, the stretches between the marks a guest writes to
port 0x80 around a command, and what the trace of a whole-machine window
listing (/A) must show there."""
import re

# The configuration reads and writes QEMU passes to a device, and every
# access to a memory region or I/O port, by absolute address.
EVENTS = ['pci_cfg_read', 'pci_cfg_write', 'memory_region_ops_read', 'memory_region_ops_write']
CFG_OP = re.compile(r'pci_cfg_(read|write) (\S+) ([0-9a-f]{2}):([0-9a-f]{2})\.(\d) '
                    r'@0x([0-9a-f]+) (?:->|<-) 0x([0-9a-f]+)')
REGION_OP = re.compile(r'memory_region_ops_(?:read|write) .* addr 0x([0-9a-f]+) value 0x([0-9a-f]+) '
                       r'size \d+ name \'([^\']*)\'')
# A guest's mark: one byte written to the POST-code port, which every PC
# of QEMU's has and no device behind it minds.
MARK_PORT = 0x80
MARK = re.compile(rf"memory_region_ops_write [^\n]* addr 0x{MARK_PORT:x} value 0x([0-9a-f]+) size 1 "
                  r"name 'ioport80'$", re.M)
# The marks around the window listing: first before it, first + 1 after.
WINDOWS = 161

# Bridges whose bus numbers and windows the tool must leave alone: QEMU's
# device names in its trace.
BRIDGES = {'pci-bridge', 'pcie-root-port', 'pcie-pci-bridge', 'i82801b11-bridge'}
# What the windows a bridge forwards and its bus numbers take: 0x18-0x33.
BRIDGE_REGISTERS = range(0x18, 0x34)
MECH2_WINDOW = range(0xC000, 0xD000)
CONFIG_PORTS = range(0xCF8, 0xD00)
COMMAND, CLASS = 0x04, 0x08
HOST_BRIDGE_CLASS = 0x0600
# The command register's I/O and memory decoding bits.
DECODING = 0x3
ALL_ONES = 0xFFFFFFFF


def qmp_enable(qmp, enable=True):
    """Turns EVENTS on (or off) in a QEMU started with -trace file=...: what
    the firmware did before stays out of the trace, and so does what
    follows once they are off. Each access of a screen in VGA text mode is
    a line of the trace, scrolling it thousands."""
    for name in EVENTS:
        qmp.run('trace-event-set-state', name=name, enable=enable)


def qmp_mark(qmp, value):
    """Writes the mark VALUE to port 0x80 from QEMU's monitor, for a guest
    that cannot write a port itself: between two lines typed at it, when
    the guest waits for the next."""
    qmp.run('human-monitor-command', **{'command-line': f'o /b 0x{MARK_PORT:x} 0x{value:x}'})


def sections(text, firsts):
    """{first: [trace lines]} between each mark FIRST (of FIRSTS) and the
    mark FIRST + 1 after it. Other values at the port (POST codes, Linux's
    I/O delay) are left alone."""
    found, open_at = {}, None
    for m in MARK.finditer(text):
        value = int(m.group(1), 16)
        if open_at is not None and value == open_at[0] + 1:
            found[open_at[0]] = text[open_at[1]:text.rfind('\n', 0, m.start()) + 1].splitlines()
            open_at = None
        elif value in firsts:
            open_at = (value, m.end() + 1)
    return found


def port_ops(section, ports):
    """The port operations of a trace section on PORTS."""
    return [m for m in map(REGION_OP.search, section) if m and int(m.group(1), 16) in ports]


def window_listing_problems(section):
    """(problems, notes) of the trace of a whole-machine window listing.

    No configuration write to a bridge's bus numbers or forwarding windows,
    no port operation in mechanism #2's window C000-CFFF, and each all-ones
    write that sizes a register made while its function's I/O and memory
    decoding is off (as the function's command register was last read or
    written), a host bridge's (class 06 00, as the tool read it) excepted;
    each command register ends as it began."""
    problems = []
    command, first_command, host, sized, to_bridges, writes = {}, {}, set(), set(), [], 0
    for m in map(CFG_OP.search, section):
        if not m:
            continue
        op, name = m.group(1), m.group(2)
        loc = f'{name} {m.group(3)}:{m.group(4)}.{m.group(5)}'
        off, val = int(m.group(6), 16), int(m.group(7), 16)
        if op == 'read' and off == CLASS and val >> 16 == HOST_BRIDGE_CLASS:
            host.add(loc)
        if off == COMMAND:
            command[loc] = val & 0xFFFF
            first_command.setdefault(loc, val & 0xFFFF)
        if op != 'write':
            continue
        writes += 1
        if name in BRIDGES:
            to_bridges.append(off)
            if off in BRIDGE_REGISTERS:
                problems.append(f'{loc} @{off:02X} <- {val:08X}: a bridge\'s bus numbers or windows')
        if val == ALL_ONES and off != COMMAND:
            sized.add(loc)
            if loc not in host and command.get(loc, DECODING) & DECODING:
                problems.append(f'{loc} @{off:02X} <- all ones with decoding on (command '
                                f'{format(command[loc], "04X") if loc in command else "never read"})')
    problems += [f'{loc}: command {cmd:04X} at the end, {first_command[loc]:04X} before'
                 for loc, cmd in command.items() if cmd != first_command[loc]]
    if not sized - host or 0x10 not in to_bridges:
        problems.append(f'{len(sized - host)} functions sized, {to_bridges.count(0x10)} writes to a '
                        f'bridge\'s BAR 0: the trace shows nothing to check')
    window = port_ops(section, MECH2_WINDOW)
    if window:
        problems.append(f'{len(window)} operations on ports C000-CFFF, first {window[0].group(0)}')
    return problems, [f'{writes} configuration writes, {len(to_bridges)} to bridges, at '
                      f'{sorted(set(to_bridges))}; {len(sized)} functions sized, '
                      f'{len(sized & host)} of them host bridges with their decoding on']
