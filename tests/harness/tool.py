"""What the tool prints, as the harnesses read and expect it.

The banner comes from the golden output of a machine with no card and the
refused command lines from the golden table of them, so that the whole-run
tests and the emulator harnesses cannot drift apart. The window-line
arithmetic is worked out here on its own, from the sizing rules, as an
oracle for what the C++ prints."""
import os
import re
import subprocess
from collections import namedtuple

GOLDEN = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                      'data', 'golden')


def _golden(name):
    with open(os.path.join(GOLDEN, name), newline='') as f:
        return f.read()


# Every run prints the banner and the usage lines first; a machine with no
# card prints them alone.
BANNER = _golden('empty.out').splitlines()

# The card line; under the whole-machine switch /A it names the function.
CARD_LINE = re.compile(r'CARD #(\d+)  :  METHOD=(\d) BUS=([0-9A-F]{2}) '
                       r'DEV=([0-9A-F]{2})(?: FUN=([0-7]))? ID=(?P<id>[0-9A-F]{8})$')
DUMP_ROW = re.compile(r'\t\[([0-9A-F]{2})\] = 0x([0-9A-F]{8})$')
REG_LINE = re.compile(r' {7}>>>> Reg [0-9A-F]{2} = ([0-9A-F]{8})$')
WINDOW_LINE = re.compile(r' {12}-->>( {4}I/O| MEMORY| {3}BIOS) '
                         r'BASE=([0-9A-F]{8}) SIZE=([0-9A-F]{8})$')

Card = namedtuple('Card', 'num method bus dev id body fn', defaults=(0,))
Window = namedtuple('Window', 'label base size')

# The registers the window listing sizes, in its order.
WINDOW_OFFSETS = [0x10, 0x14, 0x18, 0x1C, 0x20, 0x24, 0x30]
# Under /A, those of each header layout: a plain function's, a PCI-to-PCI
# bridge's two BARs and its ROM at 0x38, a CardBus bridge's one BAR.
LAYOUT_OFFSETS = {0: WINDOW_OFFSETS, 1: [0x10, 0x14, 0x38], 2: [0x10]}
ROM_OFFSETS = (0x30, 0x38)
HEADER_ROWS, FULL_ROWS = 16, 64

# The ports the tool may touch: mechanism #1's CONFIG_ADDRESS and
# CONFIG_DATA (mechanism #2's enable and forward registers among them), and
# mechanism #2's window, 256 ports for each of its sixteen devices.
PORTS = [(0xCF8, 0xCFF), (0xC000, 0xCFFF)]
MECH2_WINDOW = 0xC000


def parse_run(out):
    """(lines before the first card line, cards) of one run's stdout."""
    head, cards = [], []
    for line in out.splitlines():
        m = CARD_LINE.match(line)
        if m:
            num, method, bus, dev, fn, ident = m.groups()
            cards.append(Card(int(num), int(method), int(bus, 16), int(dev, 16),
                              int(ident, 16), [], int(fn or 0)))
        elif cards:
            cards[-1].body.append(line)
        else:
            head.append(line)
    return head, cards


def mech1(cards):
    return [c for c in cards if c.method == 1]


def mech2(cards):
    return [c for c in cards if c.method == 2]


def dword(data, off):
    return int.from_bytes(data[off:off + 4], 'little')


def dump_rows(card):
    """[(offset, value)] of a card's dump rows; None if a line is no row."""
    rows = [DUMP_ROW.match(line) for line in card.body]
    if None in rows:
        return None
    return [(int(m.group(1), 16), int(m.group(2), 16)) for m in rows]


def rows_of(data, rows):
    """The dump rows the configuration bytes DATA give."""
    return [(off, dword(data, off)) for off in range(0, rows * 4, 4)]


def dump_bytes(card):
    """The configuration bytes a card's dump shows."""
    rows = dump_rows(card)
    if rows is None:
        raise ValueError(f'card {card.num}: not a dump row in {card.body}')
    return b''.join(val.to_bytes(4, 'little') for _, val in rows)


def register_lines(reg, before, after=None):
    """The selected card's lines of `n r`, or with AFTER of `n r d`: the
    value read, then the write notice and the value read back."""
    lines = ['', f'       >>>> Reg {reg:02X} = {before:08X}', '']
    if after is not None:
        lines += ['       >>>> Writing Reg', f'       >>>> Reg {reg:02X} = {after:08X}']
    return lines


def window_line(off, saved, readback):
    """The window line the sizing rules give for one register: the class by
    bit 0 of the read-back (always BIOS for a ROM register, 0x30 or a
    bridge's 0x38), base from the saved value,
    size from the complement of the read-back; I/O sizes count the low 16
    bits only. None for a read-back of 0."""
    if readback == 0:
        return None
    complement = ~readback & 0xFFFFFFFF
    if off not in ROM_OFFSETS and readback & 1:
        return Window('I/O', saved & 0xFFFFFFFC, (complement & 0xFFFC) + 4)
    label = 'BIOS' if off in ROM_OFFSETS else 'MEMORY'
    return Window(label, saved & 0xFFFFFFF0, ((complement & 0xFFFFFFF0) + 0x10) & 0xFFFFFFFF)


def window_lines(card):
    """The Windows a card's lines of the window listing show; None if a
    line is no window line."""
    got = [WINDOW_LINE.match(line) for line in card.body]
    if None in got:
        return None
    return [Window(m.group(1).strip(), int(m.group(2), 16), int(m.group(3), 16)) for m in got]


def fmt(w):
    return 'none' if w is None else f'{w.label} BASE={w.base:08X} SIZE={w.size:08X}'


def mech2_ports(dev):
    """The ports mechanism #2 reads a device's identification dword from."""
    base = MECH2_WINDOW + dev * 0x100
    return range(base, base + 4)


def mech2_owners(io_ranges):
    """{dev: owner} for the mechanism #2 devices 0-15 whose identification
    ports lie in one of IO_RANGES [(start, end inclusive, owner)]: on a
    chipset without mechanism #2 those read a device's I/O registers."""
    owners = {}
    for dev in range(16):
        owner = next((o for s, e, o in io_ranges if any(s <= p <= e for p in mech2_ports(dev))),
                     None)
        if owner:
            owners[dev] = owner
    return owners


# --- refused command lines ---

Refused = namedtuple('Refused', 'name args')
# A number as the tool converts it: blanks, a sign, a 0x prefix (which must
# be followed by a digit), hexadecimal digits; the rest of the word is ignored.
NUMBER = re.compile(r'[ \t\n\v\f\r]*([+-]?)(?:0[xX](?=[0-9a-fA-F])|(?!0[xX]))([0-9a-fA-F]+)')
LAST_REG = 0xFC
DUMP_SELECTORS = (0xFFFF, 0xFFFE)


def refused_cases():
    """The refused command lines of the golden table, in its order, its
    words split by bash as the whole-run tests split them ($'\\n' quoting)."""
    cases = []
    for line in _golden('refused.txt').splitlines():
        if line.strip() and not line.startswith('#'):
            words = subprocess.run(['bash', '-c', 'eval "set -- $1"; printf "%s\\0" "$@"',
                                    'bash', line], capture_output=True, text=True, check=True)
            name, *args = words.stdout.split('\0')[:-1]
            cases.append(Refused(name, args))
    return cases


def control(c):
    return ord(c) < 0x20 or ord(c) == 0x7F


def escaped(word):
    """A word as the tool's messages quote it: control characters as \\t,
    \\n, \\r or \\xNN, so that a message stays one line."""
    named = {'\t': '\\t', '\n': '\\n', '\r': '\\r'}
    return ''.join(named.get(c) or (f'\\x{ord(c):02X}' if control(c) else c) for c in word)


def converted(word):
    """The 16-bit value of an argument; None if it holds no number."""
    m = NUMBER.match(word)
    if not m:
        return None
    value = int(m.group(2), 16)
    return (-value if m.group(1) == '-' else value) & 0xFFFF


def refused_argument(args):
    """(position, word) of the argument that refuses ARGS: the first of the
    first three numbers that holds none, else an offset beyond the last
    dword of the 256 bytes (in `n r` FFFF and FFFE select dumps); None if
    the command line is run. The whole-machine switch /A, first, shifts the
    numbers by one place."""
    skip = 1 if args and args[0] in ('/A', '/a') else 0
    nums = args[skip:]
    for pos, word in enumerate(nums[:3], 1 + skip):
        if converted(word) is None:
            return pos, word
    if len(nums) >= 2 and converted(nums[1]) > LAST_REG and not (
            len(nums) == 2 and converted(nums[1]) in DUMP_SELECTORS):
        return 2 + skip, nums[1]
    return None


def refusal_prefix(program, args):
    """How the one stderr line of a refused run begins."""
    refused = refused_argument(args)
    if refused is None:
        raise ValueError(f'the tool runs {args}, it refuses nothing there')
    pos, word = refused
    return f'{program}: argument {pos} "{escaped(word)}"'


def command_tail(args):
    """ARGS as one command line for DOS and the UEFI shell: a word that is
    empty or holds a blank in double quotes. None when a word holds a
    control character, which no such command line carries."""
    if any(control(c) for a in args for c in a):
        return None
    return ' '.join(f'"{a}"' if a == '' or ' ' in a else a for a in args)
