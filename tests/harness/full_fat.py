#!/usr/bin/env python3
"""A FAT12 volume with no room left: a 160 KiB single-sided floppy whose
one file, CARDS.TXT, ends a few bytes short of the end of its only
cluster, every other data cluster marked bad in the FAT. What is
appended to CARDS.TXT beyond those bytes finds no room: DOS's write
returns fewer bytes than asked, UEFI's FAT driver fails with
VOLUME_FULL.

  python3 -m harness.full_fat IMAGE
"""
import struct
import sys

SECTOR = 512                 # one sector a cluster
SECTORS = 320                # 40 tracks of 8 sectors, one side
FAT_SECTORS = 1
FATS = 2
ROOT_ENTRIES = 64            # 4 sectors
MEDIA = 0xFE                 # 160 KiB, single-sided
END_OF_CHAIN = 0xFFF
BAD_CLUSTER = 0xFF7
ROOT_SECTOR = 1 + FATS * FAT_SECTORS
DATA_SECTOR = ROOT_SECTOR + ROOT_ENTRIES * 32 // SECTOR
CONTENT = b'This floppy is full.\r\n' * 22   # 484 bytes in cluster 2


def boot_sector():
    bpb = struct.pack('<HBHBHHBHHHII', SECTOR, 1, 1, FATS, ROOT_ENTRIES, SECTORS, MEDIA,
                      FAT_SECTORS, 8, 1, 0, 0)
    ebpb = struct.pack('<BBBI11s8s', 0, 0, 0x29, 0x5A0B1E, b'FULL       ', b'FAT12   ')
    sector = b'\xEB\x3C\x90' + b'ZOBRIX  ' + bpb + ebpb
    return sector.ljust(SECTOR - 2, b'\0') + b'\x55\xAA'


def fat():
    clusters = SECTORS - DATA_SECTOR
    entries = [0xF00 | MEDIA, END_OF_CHAIN, END_OF_CHAIN] + [BAD_CLUSTER] * (clusters - 1)
    if len(entries) % 2:
        entries.append(BAD_CLUSTER)
    packed = b''.join(struct.pack('<I', a | b << 12)[:3]
                      for a, b in zip(entries[::2], entries[1::2]))
    assert len(packed) <= FAT_SECTORS * SECTOR
    return packed.ljust(FAT_SECTORS * SECTOR, b'\0')


def root_folder():
    # name, attributes (archive), reserved and times, first cluster, size
    entry = struct.pack('<11sB14xHI', b'CARDS   TXT', 0x20, 2, len(CONTENT))
    return entry.ljust(ROOT_ENTRIES * 32, b'\0')


def image():
    head = boot_sector() + fat() * FATS + root_folder() + CONTENT
    assert len(CONTENT) < SECTOR and len(head) == DATA_SECTOR * SECTOR + len(CONTENT)
    return head.ljust(SECTORS * SECTOR, b'\0')


if __name__ == '__main__':
    with open(sys.argv[1], 'wb') as f:
        f.write(image())
