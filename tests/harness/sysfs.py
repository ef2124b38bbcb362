"""What a Linux guest's kernel reads of every PCI function through sysfs:
the shell functions a guest job runs (`snapshot`, `resources`), their
output parsed, two snapshots compared, and a device's resources as the
window lines' regions."""
from collections import namedtuple

from .pci import ROM, Region

# Kernel resource flags (include/linux/ioport.h).
IORESOURCE_IO = 0x100
IORESOURCE_MEM_64 = 0x100000
IORESOURCE_PREFETCH = 0x2000
IORESOURCE_ROM_SHADOW = 0x2  # a ROM resource that is the legacy copy at 0xC0000
IORESOURCE_PCI_FIXED = 0x10  # the legacy ports of an IDE channel in compatibility mode

Config = namedtuple('Config', 'md5 length data')

# What the kernel reads of every function, as shell functions of a guest
# job.
SYSFS_JOB = r'''
SYS=/sys/bus/pci/devices

# snapshot: the configuration space of every function as the kernel reads
# it: a checksum and length of all of it, and the first 256 bytes in hex
snapshot() {
    for d in $SYS/*; do
        echo "dev ${d##*/} $(md5sum <$d/config | cut -d' ' -f1) $(wc -c <$d/config)"
        od -An -tx1 -v -N256 $d/config
    done
}

resources() {
    for d in $SYS/*; do
        echo "dev ${d##*/}"
        cat $d/resource
    done
}
'''


def parse_snapshot(text):
    """bdf -> Config from the guest's `snapshot` output."""
    configs, bdf = {}, None
    for line in text.splitlines():
        if line.startswith('dev '):
            bdf, md5, length = line.split()[1:]
            configs[bdf] = Config(md5, int(length), bytearray())
        elif line.strip():
            configs[bdf].data.extend(int(b, 16) for b in line.split())
    return configs


def parse_resources(text):
    """bdf -> list of (start, end, flags), one per line of sysfs `resource`."""
    res, bdf = {}, None
    for line in text.splitlines():
        if line.startswith('dev '):
            bdf = line.split()[1]
            res[bdf] = []
        elif line.strip():
            res[bdf].append(tuple(int(v, 16) for v in line.split()))
    return res


def compare_configs(a, b, what):
    """Problems where two snapshots of every function's configuration differ."""
    problems = []
    for bdf in sorted(set(a) | set(b)):
        if bdf not in a or bdf not in b:
            problems.append(f'{what}: {bdf} present in one snapshot only')
        elif a[bdf] != b[bdf]:
            diff = [f'{i:02X}: {x:02x}->{y:02x}' for i, (x, y) in
                    enumerate(zip(a[bdf].data, b[bdf].data)) if x != y]
            problems.append(f'{what}: {bdf} changed ' + (', '.join(diff) or 'above offset 0xFF'))
    return problems


def kernel_regions(resources, probe):
    """{bar: Region} from a device's lines of sysfs `resource`."""
    regions = {}
    for bar, (start, end, flags) in enumerate(resources[:ROM + 1]):
        if bar == ROM and flags & IORESOURCE_ROM_SHADOW:
            # The kernel's ROM resource of the boot VGA card is the copy
            # the BIOS shadowed at 0xC0000 (128K), not the ROM register;
            # the kernel's independent sizing through sysfs stands in.
            regions[ROM] = Region(-(probe[0x30][1] & 0xFFFFF800) & 0xFFFFFFFF, False, False,
                                  False, None, 'shadowed at C0000, sized through sysfs')
        elif flags:
            regions[bar] = Region(end - start + 1, bool(flags & IORESOURCE_IO),
                                  bool(flags & IORESOURCE_MEM_64),
                                  bool(flags & IORESOURCE_PREFETCH), start)
    return regions
