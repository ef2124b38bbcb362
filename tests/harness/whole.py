"""The whole-machine switch /A against QEMU's account of a machine (QMP's
query-pci of every bus): the functions its card lines must name, in the
order of its scan, and the window lines each function's header layout
gives, for every harness that runs /A under QEMU."""
from .pci import expected_windows, whole_scan_order
from .qmp import regions
from .tool import BANNER, dump_bytes, parse_run


def ident(device):
    """The ID dword of a QMP device record, as a card line shows it: the
    device ID above the vendor ID."""
    return device['id']['device'] << 16 | device['id']['vendor']


def location(card):
    return card.bus, card.dev, card.fn


def scan_order(devices):
    """[(bus, dev, fn)] of every function of DEVICES (harness.qmp.query_pci's)
    in the order /A lists them: depth first, each bridge's secondary bus
    (as the firmware numbered it, QMP's account) right after the bridge."""
    secondary = {loc: d['pci_bridge']['bus']['secondary'] for loc, d in devices.items()
                 if 'pci_bridge' in d}
    return whole_scan_order(set(devices), secondary)


def card_problems(name, frame, devices, order=None):
    """Problems of one complete /A run: exit status 0, nothing on stderr,
    the banner first; then a card line for every function of DEVICES,
    numbered from 1 in the scan's ORDER (scan_order's by default), each
    with its bus, device, function and QMP's ID, and all by mechanism #1:
    QEMU's chipsets answer it, so mechanism #2 must not be tried."""
    order = scan_order(devices) if order is None else order
    want = [(*loc, ident(devices[loc])) for loc in order]
    head, cards = parse_run(frame.out)
    got = [(*location(c), c.id) for c in cards]
    problems = []
    if frame.rc != 0 or frame.err or head != BANNER:
        problems.append(f'{name}: exit status {frame.rc}, stderr {frame.err!r}, head {head}')
    if got != want or [c.num for c in cards] != list(range(1, len(cards) + 1)) or \
            {c.method for c in cards} - {1}:
        problems.append(f'{name}: cards {[(c.num, c.method) + g for c, g in zip(cards, got)]}, '
                        f'want {want}')
    return problems


def dumps(cards):
    """(bus, dev, fn) -> configuration bytes of the cards of an /A FFFE run."""
    return {location(c): dump_bytes(c) for c in cards}


def expected_of(dump_cards, devices):
    """The expected_of of harness.checks.window_problems for the cards of
    an /A window listing: the registers of each function's header layout,
    sized as QMP's regions of it read back, with the saved values of its
    dump in DUMP_CARDS (an /A FFFE run's cards) as the bases."""
    saved = dumps(dump_cards)
    return lambda card: expected_windows(saved[location(card)], regions(devices[location(card)]),
                                         whole=True)
