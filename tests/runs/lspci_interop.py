#!/usr/bin/env python3
"""pciutils and zobrix-sim read the same machine files alike.

For every bundled machine, every file zobrix-sim --save writes and every
sample under tests/lspci/ (pciutils' own output: lspci -F FILE with -x,
-xxx, -vvv -xxx and -xxxx of a saved mech1-pc.pci, the last with extended
rows added; and -xxx with CRLF line ends; and captures of other lspci
flavours), `lspci -F FILE -xxx` must show for each bus-0 function-0 device
of domain 0000 the same 256 bytes that `zobrix-sim --machine FILE FFFE`
dumps for its card: the mechanism #1 card, or the mechanism #2 card where
mechanism #1 shows none.

For every capture of a real PC in CAPTURES_DIR and every sample, the file
that zobrix-sim --save writes after a window listing must show, read back
by `lspci -F`, every device of the capture (all buses, functions and
domains) with the bytes of its hex rows.

usage: lspci_interop.py SIM MACHINES_DIR SAMPLES_DIR CAPTURES_DIR
"""
import glob
import os
import shutil
import subprocess
import sys
import tempfile

from harness.lspci import parse_lspci_hex
from harness.sim import sim_run
from harness.tool import dump_bytes, parse_run

def lspci_devices(path):
    out = subprocess.run(["lspci", "-F", path, "-xxx"], capture_output=True, text=True, check=True).stdout
    return parse_lspci_hex(out)


def lspci_bytes(path):
    """dev -> the 256 bytes lspci -F shows of each bus-0 function-0 device."""
    return {loc[2]: data for loc, data in lspci_devices(path).items() if loc[:2] == (0, 0) and loc[3] == 0}


def sim_bytes(sim, path):
    """dev -> the 256 bytes zobrix-sim FFFE dumps of each device: its first card."""
    run = sim_run(sim, path, ["FFFE"])
    if run.rc != 0:
        raise AssertionError(f"zobrix-sim exit {run.rc}: {run.err}")
    devices = {}
    for card in parse_run(run.out)[1]:
        devices.setdefault(card.dev, dump_bytes(card))
    return devices


def saved_capture_agrees(sim, capture, tmp):
    """The capture's devices, saved by zobrix-sim and read by lspci -F."""
    saved = os.path.join(tmp, os.path.basename(capture) + ".saved")
    run = subprocess.run([sim, "--machine", capture, "--save", saved], capture_output=True, text=True)
    if run.returncode != 0:
        print(f"FAIL: {capture}: zobrix-sim exit {run.returncode}: {run.stderr}")
        return False
    with open(capture, errors="replace") as f:
        theirs = parse_lspci_hex(f.read())
    ours = lspci_devices(saved)
    if ours == theirs:
        print(f"ok: {os.path.basename(capture)} saved: {len(ours)} devices agree")
        return True
    print(f"FAIL: {capture} saved: {len(ours)} devices, the capture {len(theirs)}")
    for loc in sorted(set(ours) | set(theirs)):
        if ours.get(loc) != theirs.get(loc):
            print(f"  device {loc} differs")
    return False


def main():
    sim, machines, samples, captures = sys.argv[1:5]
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
    real = sorted(glob.glob(os.path.join(captures, "*.txt"))) + sorted(glob.glob(os.path.join(samples, "*")))
    failures += sum(not saved_capture_agrees(sim, c, tmp) for c in real)
    shutil.rmtree(tmp)
    print(f"{len(files) + len(real) - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
