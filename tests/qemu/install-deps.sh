#!/bin/bash
# Installs the Debian packages the QEMU tests boot their guests with.
#   install-deps.sh          install the missing ones (root); nothing when all are there
#   install-deps.sh --check  exit 0 when all are installed, else name the
#                            missing ones on stderr and exit 1
set -euo pipefail
. "$(dirname "$0")/../../scripts/deps.sh"
packages=(qemu-system-x86 linux-image-amd64 busybox-static cpio pciutils ovmf)

if [ "${1:-}" = --check ]; then
    mapfile -t want < <(missing_packages "${packages[@]}")
    [ ${#want[@]} = 0 ] || { echo "missing packages: ${want[*]}" >&2; exit 1; }
    exit 0
fi

# Both QEMU tests may start at once; the second waits for the first.
exec 9<"$0"
flock 9
need_packages "${packages[@]}"
