"""The framed pieces of what a guest printed: guest.sh's frames, and the
same markers from the DOS fixture and the UEFI shell's script."""
import re
from collections import namedtuple

MARK = '@@ZBX@@'
# The exit status is decimal, or hexadecimal as the UEFI shell's %lasterror%.
MARKER = re.compile(rf'{MARK} (BEGIN|STDERR|END) (\S+)(?: (0x[0-9a-fA-F]+|\d+))?\n?')

Frame = namedtuple('Frame', 'out err rc')


def parse_frames(text):
    """The framed pieces of guest.sh's output by name; markers are found
    anywhere in a line, the console may put escape sequences first."""
    frames, name, start, out = {}, None, 0, ''
    for m in MARKER.finditer(text.replace('\r', '')):
        kind = m.group(1)
        if kind == 'BEGIN':
            name, start = m.group(2), m.end()
        elif kind == 'STDERR' and m.group(2) == name:
            out, start = m.string[start:m.start()], m.end()
        elif kind == 'END' and m.group(2) == name:
            frames[name] = Frame(out, m.string[start:m.start()], int(m.group(3), 0))
            name = None
    return frames

