#!/usr/bin/env python3
"""The tool's own reports load as machines and come back.

The reports: the real ones in REPORTS_DIR (NAME-fffe.txt and
NAME-window.txt, as ZOBRIX.COM and ZOBRIX.EFI printed them, CR LF), and the
full dump and window listing zobrix-sim prints on every bundled machine.
Each is handed over in every form the loader takes: dump then listing or
listing then dump, LF or CR LF (and DOS's Ctrl-Z at the end), with or
without the banner and usage lines, and as a copy of the screen (a UTF-8
byte-order mark, every line padded to 80 columns).
On the machine loaded from each form, the tool prints the listing and the
dump again, line ends apart, less the cards the loader names as left out,
which must be those LEFT_OUT expects. From one form, --save writes a file
that loads into the same machine and from which lspci -F reads each
device's bytes as the dump shows them. A header dump (FFFF) alone gives a
machine whose header dump is the same, and a window listing alone one
that prints it again, with one warning that the rest of each card is
unknown. A real report bundled as a machine
(MACHINES_DIR/NAME.pci) loads into the same machine as the bundled file.

The whole-machine runs (/A) of every bundled machine and of every lspci
capture in CAPTURES_DIR, appended to its plain runs as a boot image's
ZOBRIX.TXT keeps them (CR LF), load into a machine on which /A, /A FFFE
and /A FFFF print the original's again, and the plain runs too; of a
bundled machine, whose every bus a bridge leads to, the saved file shows
lspci -F the tree of the original.

usage: report_roundtrip.py SIM MACHINES_DIR REPORTS_DIR CAPTURES_DIR
"""
import glob
import os
import shutil
import subprocess
import sys
import tempfile

from harness.lspci import parse_lspci_hex
from harness.reports import left_out, without_cards
from harness.sim import sim_run
from harness.tool import dump_bytes, parse_run
from same_machine import differences

# Real reports whose cards the simulated PC cannot be. On QEMU's pc machine
# an e1000's I/O registers sit at 0xC000 (the second's under OVMF, the
# first's under SeaBIOS), where the mechanism-#2 scan reads device 00, the
# slot of the 440FX host bridge.
LEFT_OUT = {'ovmf-pc': {6}, 'seabios-pc': {6}}


def without_banner(text):
    at = text.find('CARD #')
    return text[at:] if at >= 0 else ''


def forms(dump, listing):
    """(name, text) of every way a user may hand the two reports over."""
    for order, parts in (('dump, listing', (dump, listing)), ('listing, dump', (listing, dump))):
        for banner in (True, False):
            text = ''.join(p if banner else without_banner(p) for p in parts)
            if not text:
                continue  # an empty bus without banners: no text, which is refused
            for ends in ('LF', 'CR LF'):
                name = f'{order}, {"with" if banner else "without"} banner, {ends}'
                # DOS's COPY /A ends a text file with Ctrl-Z.
                yield name, text.replace('\n', '\r\n') + '\x1a' if ends == 'CR LF' else text
    yield 'screen copy', '\ufeff' + ''.join(line.ljust(80) + '\r\n' for line in (dump + listing).splitlines())


def card_bytes(dump):
    """dev -> the bytes the dump shows, each slot's first card."""
    devices = {}
    for card in parse_run(dump)[1]:
        devices.setdefault(card.dev, dump_bytes(card).ljust(256, b'\0'))
    return devices


def check_save(sim, path, dump, gone, tmp):
    saved = os.path.join(tmp, 'saved.pci')
    subprocess.run([sim, '--machine', path, '--save', saved], capture_output=True, check=True)
    problems = differences(sim, path, saved)
    out = subprocess.run(['lspci', '-F', saved, '-xxx'], capture_output=True, text=True, check=True).stdout
    theirs = {loc[2]: data for loc, data in parse_lspci_hex(out).items()}
    ours = card_bytes(without_cards(dump, gone))
    if theirs != ours:
        problems.append(f'lspci -F reads devices {sorted(theirs)} of the saved file, the dump shows '
                        f'{sorted(ours)}; differing: {[d for d in ours if ours[d] != theirs.get(d)]}')
    return problems


def check_report(sim, name, dump, listing, tmp):
    """Problems of one report, [] if none."""
    dump, listing = dump.replace('\r\n', '\n'), listing.replace('\r\n', '\n')
    gone = LEFT_OUT.get(name, set())
    want = {'': without_cards(listing, gone), 'FFFE': without_cards(dump, gone)}
    problems = []
    for i, (form, text) in enumerate(forms(dump, listing)):
        path = os.path.join(tmp, f'{name}.{i}.txt')
        with open(path, 'w', newline='') as f:
            f.write(text)
        for args, expected in want.items():
            run = sim_run(sim, path, [args] if args else [])
            named, unexpected = left_out(path, run.err)
            problems += [f'{name} ({form}): {p}' for p in unexpected]
            if run.rc != 0 or run.out != expected or named != gone:
                problems.append(f'{name} ({form}), {args or "window listing"}: exit {run.rc}, '
                                f'left out {sorted(named)}, want {sorted(gone)}; output '
                                f'{"as the report" if run.out == expected else "differs"}')
        if i == 0:
            problems += [f'{name}: --save: {p}' for p in check_save(sim, path, dump, gone, tmp)]
    return problems + check_listing_alone(sim, name, listing, want[''], gone, tmp)


def check_listing_alone(sim, name, listing, expected, gone, tmp):
    """A window listing alone: the machine from it prints it again."""
    path = os.path.join(tmp, f'{name}.listing.txt')
    with open(path, 'w', newline='') as f:
        f.write(listing)
    run = sim_run(sim, path, [])
    named, unexpected = left_out(path, run.err)
    unknown = [p for p in unexpected if p.endswith('(ZOBRIX FFFE prints it)')]
    if run.rc != 0 or run.out != expected or named != gone or len(unknown) != min(1, listing.count('CARD #')) \
            or len(unexpected) != len(unknown):
        return [f'{name}, the window listing alone: exit {run.rc}, left out {sorted(named)}, want '
                f'{sorted(gone)}; output {"as the listing" if run.out == expected else "differs"}; {run.err}']
    return []


def lspci_tree(sim, machine, tmp):
    """lspci -F -t of MACHINE saved by zobrix-sim."""
    saved = os.path.join(tmp, 'tree.pci')
    subprocess.run([sim, '--machine', machine, '--save', saved], capture_output=True, check=True)
    return subprocess.run(['lspci', '-F', saved, '-t'], capture_output=True, text=True).stdout


def check_whole(sim, machine, tmp, tree):
    """Problems of the /A runs of MACHINE, appended to its plain runs, loaded
    back; with TREE, its saved file's lspci tree against the original's."""
    name = os.path.basename(machine)
    runs = [[], ['FFFE'], ['/A', 'FFFE'], ['/A']]
    path = os.path.join(tmp, 'zobrix.txt')
    with open(path, 'w', newline='') as f:
        f.write(''.join(sim_run(sim, machine, args).out for args in runs).replace('\n', '\r\n'))
    problems = []
    for args in runs + [['/A', 'FFFF']]:
        run, want = sim_run(sim, path, args), sim_run(sim, machine, args).out
        if run.rc != 0 or run.out != want:
            problems.append(f'{name}, /A report: {" ".join(args) or "window listing"}: exit {run.rc}, output '
                            f'{"as the original" if run.out == want else "differs"}; {run.err}')
    if tree and lspci_tree(sim, path, tmp) != lspci_tree(sim, machine, tmp):
        problems.append(f'{name}, /A report: lspci -F -t differs from the original\'s')
    return problems


def check_header_dump(sim, machine, tmp):
    """A header dump alone: the machine from it has the same header dump."""
    header = sim_run(sim, machine, ['FFFF']).out
    path = os.path.join(tmp, 'header.txt')
    with open(path, 'w') as f:
        f.write(header)
    run = sim_run(sim, path, ['FFFF'])
    return [] if run.rc == 0 and run.out == header else [f'{machine}: FFFF alone: exit {run.rc}, {run.err}']


def main():
    sim, machines, reports, captures = sys.argv[1:5]
    if not shutil.which('lspci'):
        print("SKIPPED: pciutils' lspci is not installed (apt-get install pciutils)")
        return 77
    tmp = tempfile.mkdtemp()
    cases = []
    for f in sorted(glob.glob(os.path.join(reports, '*-fffe.txt'))):
        name = os.path.basename(f)[:-len('-fffe.txt')]
        read = lambda p: open(p, newline='').read()  # noqa: E731
        cases.append((name, read(f), read(os.path.join(reports, f'{name}-window.txt'))))
    for m in sorted(glob.glob(os.path.join(machines, '*.pci'))):
        cases.append((os.path.basename(m), sim_run(sim, m, ['FFFE']).out, sim_run(sim, m, []).out))
    failures = 0
    for name, dump, listing in cases:
        problems = check_report(sim, name, dump, listing, tmp)
        if name.endswith('.pci'):
            problems += check_header_dump(sim, os.path.join(machines, name), tmp)
        elif os.path.exists(os.path.join(machines, f'{name}.pci')):
            report = os.path.join(tmp, f'{name}.txt')
            with open(report, 'w', newline='') as f:
                f.write(dump + listing)
            problems += differences(sim, report, os.path.join(machines, f'{name}.pci'))
        if name.endswith('.pci'):
            problems += check_whole(sim, os.path.join(machines, name), tmp, tree=True)
        failures += bool(problems)
        print('\n'.join(problems) if problems else f'ok: {name}: {dump.count("CARD #")} cards come back')
    for capture in sorted(glob.glob(os.path.join(captures, '*.txt'))):
        problems = check_whole(sim, capture, tmp, tree=False)
        failures += bool(problems)
        cases.append(capture)
        print('\n'.join(problems) if problems else f'ok: {os.path.basename(capture)}: /A report comes back')
    shutil.rmtree(tmp)
    print(f'{len(cases) - failures} passed, {failures} failed')
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
