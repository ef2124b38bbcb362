#!/bin/bash
# Installs what the QEMU tests boot their guests with: the Debian packages
# of GUEST_PACKAGES and the kernel image alone (scripts/deps.sh, found on
# PATH: tests/README.md).
#   install-deps.sh          install the missing ones (root); nothing when all are there
#   install-deps.sh --check  exit 0 when all are there, else name the
#                            missing ones on stderr and exit 1
set -euo pipefail
. deps.sh

if [ "${1:-}" = --check ]; then
    mapfile -t want < <(missing_packages "${GUEST_PACKAGES[@]}")
    [ -n "$(guest_kernel)" ] || want+=("the kernel of $GUEST_KERNEL")
    [ ${#want[@]} = 0 ] || { echo "missing: ${want[*]}" >&2; exit 1; }
    exit 0
fi

# Both QEMU tests may start at once; the second waits for the first.
exec 9<"$0"
flock 9
need_packages "${GUEST_PACKAGES[@]}"
fetch_guest_kernel
