#!/usr/bin/env python3
"""pciutils and zobrix-sim read the same machine files alike.

For every bundled machine, every file zobrix-sim --save writes and every
sample under tests/lspci/ (pciutils' own output: lspci -F FILE with -x,
-xxx, -vvv -xxx and -xxxx of a saved mech1-pc.pci, the last with extended
rows added; and -xxx with CRLF line ends), `lspci -F FILE -xxx` must show
for each bus-0 function-0 device the same 256 bytes that
`zobrix-sim --machine FILE FFFE` dumps for its mechanism #1 card.

usage: lspci_interop.py SIM MACHINES_DIR SAMPLES_DIR
"""
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile


def lspci_bytes(path):
    out = subprocess.run(["lspci", "-F", path, "-xxx"], capture_output=True, text=True, check=True).stdout
    devices, cur = {}, None
    for line in out.splitlines():
        m = re.match(r"^([0-9a-f]{2}):([0-9a-f]{2})\.([0-7]) ", line)
        if m:
            bus, dev, fn = (int(g, 16) for g in m.groups())
            cur = bytearray(256) if (bus, fn) == (0, 0) else None
            if cur is not None:
                devices[dev] = cur
            continue
        m = re.match(r"^([0-9a-f]{2}): ((?:[0-9a-f]{2} ?)+)$", line)
        if m and cur is not None:
            off = int(m.group(1), 16)
            for i, b in enumerate(m.group(2).split()):
                cur[off + i] = int(b, 16)
    return devices


def sim_bytes(sim, path):
    run = subprocess.run([sim, "--machine", path, "FFFE"], capture_output=True, text=True)
    if run.returncode != 0:
        raise AssertionError(f"zobrix-sim exit {run.returncode}: {run.stderr}")
    devices, cur = {}, None
    for line in run.stdout.splitlines():
        m = re.match(r"^CARD #\d+  :  METHOD=(\d) BUS=00 DEV=([0-9A-F]{2}) ", line)
        if m:
            cur = bytearray(256) if m.group(1) == "1" else None
            if cur is not None:
                devices[int(m.group(2), 16)] = cur
            continue
        m = re.match(r"^\t\[([0-9A-F]{2})\] = 0x([0-9A-F]{8})$", line)
        if m and cur is not None:
            cur[int(m.group(1), 16):int(m.group(1), 16) + 4] = int(m.group(2), 16).to_bytes(4, "little")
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
