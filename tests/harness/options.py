"""The command line every harness takes: the machine, the files it needs,
--keep."""
import argparse

# The files a harness is handed, by the option that names each.
FILES = {
    'zobrix': 'zobrix, the statically linked Linux build',
    'com': 'ZOBRIX.COM',
    'efi': 'ZOBRIX.EFI',
    'ticks': 'TICKS.EFI, the timer-event application made from efi_ticks.cpp',
    'boot': 'the boot image made from dos_boot.S',
    'image': 'zobrix.img, the boot image of the tool',
    'helper': 'the statically linked zobrix-interrupt (interrupt)',
    'no-ioperm': 'the statically linked zobrix-no-ioperm (lockdown)',
    'sim': 'zobrix-sim',
    'capture': "the machine's lspci capture (scripts/capture.py)",
}


def command_line(doc, required=(), optional=(), shared=False):
    """The parser of a harness's command line: MACHINE (pc or q35), the
    files it needs (required) and may take (optional), and --keep, the
    folder that keeps what the guest printed; with SHARED, the folder
    where linux_guest.py kept the output of the machine's shared boot,
    which the harness reads. doc's first line is its description; the
    caller may add arguments of its own."""
    ap = argparse.ArgumentParser(description=doc.split('\n')[0])
    ap.add_argument('machine', choices=['pc', 'q35'])
    for name in required:
        ap.add_argument(f'--{name}', required=True, help=FILES[name])
    for name in optional:
        ap.add_argument(f'--{name}', help=FILES[name])
    if shared:
        ap.add_argument('--keep', required=True,
                        help="folder of the shared boot's output (linux_guest.py --keep)")
    else:
        ap.add_argument('--keep', help="folder for what the guest printed (console log, frames)")
    return ap
