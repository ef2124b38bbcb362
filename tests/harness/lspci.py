"""lspci's hex rows, as a guest, a capture or lspci -F print them, and the
bus numbers of the bridges in its verbose text (-v, -vv)."""
import re

LSPCI_DEVICE = re.compile(r'(?:([0-9a-f]{4,8}):)?([0-9a-f]{2}):([0-9a-f]{2})\.([0-7]) ')
LSPCI_ROW = re.compile(r'([0-9a-f]{2}):((?: [0-9a-f]{2}){1,16})$')
LSPCI_BUSES = re.compile(r'\tBus: primary=([0-9a-f]{2}), secondary=([0-9a-f]{2}), '
                         r'subordinate=([0-9a-f]{2}),')


def device_lines(text):
    """(domain, bus, dev, fn), line: each line of lspci's text after a
    device line, with the device it belongs to."""
    cur = None
    for line in text.splitlines():
        m = LSPCI_DEVICE.match(line)
        if m:
            cur = tuple(int(g or '0', 16) for g in m.groups())
        elif cur is not None:
            yield cur, line


def parse_lspci_hex(text):
    """(domain, bus, dev, fn) -> the first 256 configuration bytes of each
    device that has hex rows in lspci's text (-x, -xxx, -xxxx); bytes no
    row gives read 0, extended rows are left out."""
    devices = {}
    for cur, line in device_lines(text):
        m = LSPCI_ROW.match(line.rstrip('\r'))
        if m:
            data = devices.setdefault(cur, bytearray(256))
            off = int(m.group(1), 16)
            data[off:off + 16] = bytes.fromhex(m.group(2))
    return devices


def parse_lspci_buses(text):
    """(domain, bus, dev, fn) -> (primary, secondary, subordinate) of each
    bridge whose Bus: line lspci's verbose text shows."""
    buses = {}
    for cur, line in device_lines(text):
        m = LSPCI_BUSES.match(line)
        if m:
            buses[cur] = tuple(int(g, 16) for g in m.groups())
    return buses


def location(bdf):
    """'0000:00:03.0' -> (0, 0, 3, 0), as parse_lspci_hex keys devices."""
    domain, bus, rest = bdf.split(':')
    dev, fn = rest.split('.')
    return int(domain, 16), int(bus, 16), int(dev, 16), int(fn)
