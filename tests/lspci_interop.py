#!/usr/bin/env python3
"""pciutils and zobrix-sim read the same machine files alike.

For every bundled machine, every file zobrix-sim --save writes and every
sample under tests/lspci/ (pciutils' own output: lspci -F FILE with -x,
-xxx, -vvv -xxx and -xxxx of a saved mech1-pc.pci, the last with extended
rows added; and -xxx with CRLF line ends), `lspci -F FILE -xxx` must show
for each bus-0 function-0 device the same 256 bytes that
`zobrix-sim --machine FILE FFFE` dumps for its card: the mechanism #1 card,
or the mechanism #2 card where mechanism #1 shows none.

usage: lspci_interop.py SIM MACHINES_DIR SAMPLES_DIR
"""
import glob
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), 'qemu'))
from harness.guest import parse_lspci_hex, sim_run  # noqa: E402
from harness.tool import dump_bytes, parse_run  # noqa: E402


def lspci_bytes(path):
    """dev -> the 256 bytes lspci -F shows of each bus-0 function-0 device."""
    out = subprocess.run(["lspci", "-F", path, "-xxx"], capture_output=True, text=True, check=True).stdout
    return {int(bdf[3:5], 16): data.ljust(256, b"\0")
            for bdf, data in parse_lspci_hex(out).items() if bdf.startswith("00:") and bdf.endswith(".0")}


def sim_bytes(sim, path):
    """dev -> the 256 bytes zobrix-sim FFFE dumps of each device: its first card."""
    run = sim_run(sim, path, ["FFFE"])
    if run.rc != 0:
        raise AssertionError(f"zobrix-sim exit {run.rc}: {run.err}")
    devices = {}
    for card in parse_run(run.out)[1]:
        devices.setdefault(card.dev, dump_bytes(card))
    return devices


def main():
    sim, machines, samples = sys.argv[1:4]
    if not shutil.which("lspci"):
        print("SKIPPED: pciutils' lspci is not installed (apt-get install pciutils)")
        return 77
    tmp = tempfile.mkdtemp()
    files = sorted(glob.glob(os.path.join(machines, "*.pci"))) + sorted(glob.glob(os.path.join(samples, "*")))
    for m in sorted(glob.glob(os.path.join(machines, "*.pci"))):
        name = os.path.basename(m)
        for args in ([], ["1", "3C", "5"]):  # after a window listing; after a write
            saved = os.path.join(tmp, f"{name}.{len(args)}.saved")
            subprocess.run([sim, "--machine", m, "--save", saved, *args], capture_output=True, check=True)
            files.append(saved)
    failures = 0
    for f in files:
        ours, theirs = sim_bytes(sim, f), lspci_bytes(f)
        if ours == theirs and ours:
            print(f"ok: {os.path.basename(f)}: {len(ours)} devices agree")
        elif ours == theirs:
            print(f"ok: {os.path.basename(f)}: no device on either side")
        else:
            failures += 1
            print(f"FAIL: {f}: devices {sorted(ours)} vs lspci {sorted(theirs)}")
            for dev in sorted(set(ours) & set(theirs)):
                if ours[dev] != theirs[dev]:
                    print(f"  device {dev:02x} differs")
    shutil.rmtree(tmp)
    print(f"{len(files) - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
