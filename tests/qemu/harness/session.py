"""The boot image's session on a serial console: the greeting, the lines
typed at the prompt and the runs they make, and the report file ZOBRIX.TXT
that the image keeps on its FAT volume (read with mtools)."""
import os
import selectors
import subprocess
import time
from collections import namedtuple

PROMPT = 'zobrix> '
REPORT = 'ZOBRIX.TXT'
# Each run's standard output begins with the banner's blank line and title.
RUN_START = '\r\nZOBRIX (V'

# A line typed and what the console showed for it: SHOWN runs from the
# echo of the line's first character to the next prompt; AT is the time
# the prompt came back, in seconds from the boot.
Run = namedtuple('Run', 'line shown at')


class Console:
    """A QEMU process's serial console on its standard streams: what it has
    printed, with the time each piece came."""

    def __init__(self, proc, deadline):
        self.proc, self.deadline = proc, deadline
        self.started = time.monotonic()
        self.text, self.arrivals = '', []
        self.sel = selectors.DefaultSelector()
        self.sel.register(proc.stdout, selectors.EVENT_READ)

    def read(self, timeout):
        """Reads what comes within TIMEOUT seconds; False if nothing came."""
        left = min(timeout, self.deadline - time.monotonic())
        if left <= 0 or not self.sel.select(left):
            return False
        chunk = os.read(self.proc.stdout.fileno(), 65536)
        if not chunk:
            raise SystemExit('QEMU ended: ' + self.proc.stderr.read().decode(errors='replace'))
        self.arrivals.append((len(self.text), time.monotonic() - self.started))
        self.text += chunk.decode('latin-1')
        return True

    def wait_for(self, text, start=0):
        """The index of TEXT in the console from START on, read until it comes."""
        while text not in self.text[start:]:
            if not self.read(self.deadline - time.monotonic()):
                raise SystemExit(f'no {text!r} on the console in time; it ends:\n'
                                 + self.text[-2000:])
        return self.text.index(text, start)

    def arrival(self, index):
        """When the character at INDEX came, in seconds from the start."""
        return max(t for at, t in self.arrivals if at <= index)

    def type(self, keys):
        self.proc.stdin.write(keys.encode('latin-1'))
        self.proc.stdin.flush()


def session(console, lines):
    """(everything before the first prompt, [Run]): each of LINES typed on
    COM1 and ended with CR once the prompt is there."""
    first = console.wait_for(PROMPT)
    runs, at = [], first + len(PROMPT)
    for line in lines:
        console.type(line + '\r')
        end = console.wait_for(PROMPT, at)
        runs.append(Run(line, console.text[at:end], console.arrival(end)))
        at = end + len(PROMPT)
    return console.text[:first], runs


# The pager waits this long for a key at least: a console that stays silent
# this long once a screenful is shown is waiting.
STALL = 3.0


def keyboard_line(console, qmp, keys, rows):
    """(Run, pauses, unpaused) of a line typed on the PC's keyboard: KEYS
    (QEMU's key names, 'ret' last) pressed once the prompt is there. Each
    time the run has shown another screenful, ROWS - 1 lines, and the
    console stays silent for STALL seconds, a pause: a space goes on.
    UNPAUSED: a screenful was followed by more lines with no key."""
    at = len(console.text)
    for key in keys:
        qmp.run('send-key', keys=[{'type': 'qcode', 'data': key}])
    line = ''.join(k for k in keys if len(k) == 1)
    start = at + len(line) + 2  # after the echo and its CR LF
    pauses, unpaused = 0, False
    while PROMPT not in console.text[at:]:
        due = (pauses + 1) * (rows - 1)
        if unpaused or console.text.count('\n', start) < due:
            if not console.read(console.deadline - time.monotonic()):
                raise SystemExit('a line typed on the keyboard does not end: ' +
                                 console.text[-2000:])
        elif not console.read(STALL):
            pauses += 1
            qmp.run('send-key', keys=[{'type': 'qcode', 'data': 'spc'}])
        else:
            unpaused = console.text.count('\n', start) > due
    end = console.text.index(PROMPT, at)
    return Run(line, console.text[at:end], console.arrival(end)), pauses, unpaused


def report_file(image):
    """The bytes of ZOBRIX.TXT in the root folder of the FAT volume IMAGE;
    None if there is none."""
    proc = subprocess.run(['mtype', '-i', image, f'::/{REPORT}'], capture_output=True)
    return proc.stdout if proc.returncode == 0 else None


def split_runs(report):
    """The runs of a report of appended runs, each from its banner on."""
    starts = [i for i in range(len(report)) if report.startswith(RUN_START, i)]
    return [report[a:b] for a, b in zip(starts, starts[1:] + [len(report)])]
