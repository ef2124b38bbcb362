#!/bin/bash
# Boots a QEMU guest PC with zobrix, busybox and pciutils in an initramfs,
# runs a job in it as root and prints the guest's framed output.
#
#   guest.sh [--zobrix FILE] [--console FILE] [--add FILE] [--append ARGS] [--bios FILE]
#            [--no-roms] [--qemu ARG] MACHINE JOB [ARG...]
#
# --add FILE     one more statically linked program in the guest's /bin (repeatable)
# --append ARGS  more kernel command line
# --bios FILE    the firmware QEMU boots (OVMF) instead of its own BIOS
# --no-roms      every device without its option ROM (and no ROM BAR): under
#                OVMF a network card's would make it try to boot from the network
# --qemu ARG     one more argument for QEMU, such as -trace's (repeatable)
# MACHINE  pc    i440FX chipset plus two e1000 cards
#          q35   Q35 chipset with a PCI-to-PCI bridge (an e1000 behind it),
#                virtio-net (I/O BAR, 64-bit prefetchable BAR, ROM) and an
#                NVMe controller in slot 0x11
#          pc-tree   i440FX chipset with a PCI-to-PCI bridge, an e1000 behind it
#          q35-tree  Q35 chipset with three PCIe root ports (an e1000e behind the
#                first, an NVMe controller behind the second, the third empty),
#                a PCI-to-PCI bridge behind a PCI-to-PCI bridge with an e1000
#                behind both, and four virtio-rng functions in one slot
# JOB      run CMD...     run each CMD, a shell command line, framed as cmd1, cmd2, ...
#          script FILE    source FILE in the guest; it may call `frame`, whose
#                         names get the value of PART in front (the parts of one
#                         boot that several harnesses share keep theirs apart)
#          describe       print MACHINE's QEMU machine and device options; no boot
#
# Every piece of output comes framed, stdout and stderr apart:
#   @@ZBX@@ BEGIN name
#   ...stdout (a missing final newline is added)...
#   @@ZBX@@ STDERR name
#   ...stderr...
#   @@ZBX@@ END name <exit status>
# and the run ends with "@@ZBX@@ DONE". The serial console can put escape
# sequences before a line, so readers must find the markers anywhere in a
# line. Exit status 0 when the guest reached DONE, 1 otherwise.
#
# The guest's zobrix drives the emulated chipset's ports; never run the
# hardware build on this host.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
zobrix=$here/../../build/zobrix
console=
added=()
append=
bios=()
no_roms=
qemu_args=()
while [ $# -gt 0 ]; do
    case $1 in
    --zobrix) zobrix=$2; shift 2 ;;
    --console) console=$2; shift 2 ;;
    --add) added+=("$2"); shift 2 ;;
    --append) append=$2; shift 2 ;;
    --bios) bios=(-bios "$2"); shift 2 ;;
    --no-roms) no_roms=1; shift ;;
    --qemu) qemu_args+=("$2"); shift 2 ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) break ;;
    esac
done
[ $# -ge 2 ] || { echo "usage: guest.sh [--zobrix FILE] [--console FILE] [--add FILE] [--append ARGS] [--bios FILE] [--no-roms] [--qemu ARG] MACHINE JOB [ARG...]" >&2; exit 2; }
machine=$1 job=$2
shift 2

die() { echo "guest.sh: $*" >&2; exit 1; }

# Each machine: its memory and devices, for every harness that boots it
# (firmware too). -nic none drops the default NIC; the cards
# get no network back end, which QEMU warns about and which does not
# matter to their configuration space.
# shellcheck disable=SC2054  # the commas separate QEMU device properties
case $machine in
pc) qemu_machine=(-m 512 -M pc -nic none
        -device e1000,addr=0x3
        -device e1000,addr=0x4) ;;
q35) qemu_machine=(-m 512 -M q35 -nic none
        -device pci-bridge,id=br1,chassis_nr=1,addr=0x5
        -device e1000,bus=br1,addr=0x1
        -device virtio-net-pci,addr=0x6
        -device nvme,serial=zobrix0,addr=0x11) ;;
pc-tree) qemu_machine=(-m 512 -M pc -nic none
        -device pci-bridge,id=br1,chassis_nr=1,addr=0x5
        -device e1000,bus=br1,addr=0x1) ;;
q35-tree) qemu_machine=(-m 512 -M q35 -nic none
        -device pcie-root-port,id=rp1,chassis=1,addr=0x3
        -device e1000e,bus=rp1
        -device pcie-root-port,id=rp2,chassis=2,addr=0x4
        -device nvme,serial=zobrix1,bus=rp2
        -device pcie-root-port,id=rp3,chassis=3,addr=0x8
        -device pci-bridge,id=br1,chassis_nr=4,addr=0x5
        -device pci-bridge,id=br2,chassis_nr=5,bus=br1,addr=0x2
        -device e1000,bus=br2,addr=0x1
        -device virtio-rng-pci,addr=0x6.0,multifunction=on
        -device virtio-rng-pci,addr=0x6.1
        -device virtio-rng-pci,addr=0x6.2
        -device virtio-rng-pci,addr=0x6.3) ;;
*) die "unknown machine '$machine' (pc, q35, pc-tree, q35-tree)" ;;
esac
if [ -n "$no_roms" ]; then
    for i in "${!qemu_machine[@]}"; do
        [ "${qemu_machine[i]}" = -device ] && qemu_machine[i + 1]+=,romfile=
    done
fi
if [ "$job" = describe ]; then
    echo "${qemu_machine[*]}"
    exit 0
fi

. deps.sh
kernel=$(guest_kernel)
[ -n "$kernel" ] || die "no kernel in /boot or $GUEST_KERNEL_DIR (run tests/harness/install-deps.sh)"
for tool in qemu-system-x86_64 cpio lspci setpci; do
    command -v $tool >/dev/null || die "$tool is missing (run tests/harness/install-deps.sh)"
done
[ -x /bin/busybox ] || die "/bin/busybox is missing (package busybox-static)"
[ -x "$zobrix" ] || die "no zobrix at $zobrix (build target zobrix)"
# The initramfs carries no C library for it.
if ldd "$zobrix" >/dev/null 2>&1; then die "$zobrix is not statically linked"; fi

work=$(mktemp -d "${TMPDIR:-/tmp}/zobrix-guest.XXXXXX")
trap 'rm -rf "$work"' EXIT
root=$work/root
mkdir -p "$root"/{bin,sbin,usr/bin,usr/sbin,etc,proc,sys,dev,tmp,cmds}

# Copies a program and every shared library ldd names for it, dynamic
# loader included, to the same paths in the initramfs.
copy_with_libs() {
    local f
    for f in "$1" $(ldd "$1" | grep -o '/[^ ]*'); do
        mkdir -p "$root$(dirname "$f")"
        cp -L "$f" "$root$f"
    done
}

cp /bin/busybox "$root/bin/busybox"
cp "$zobrix" "$root/bin/zobrix"
copy_with_libs "$(command -v lspci)"
copy_with_libs "$(command -v setpci)"
for f in ${added[@]+"${added[@]}"}; do
    [ -x "$f" ] || die "no program at $f"
    if ldd "$f" >/dev/null 2>&1; then die "$f is not statically linked"; fi
    cp "$f" "$root/bin/"
done
if [ -r /usr/share/misc/pci.ids ]; then
    mkdir -p "$root/usr/share/misc"
    cp /usr/share/misc/pci.ids "$root/usr/share/misc/"
fi
printf 'root:x:0:0:root:/root:/bin/sh\nnobody:x:65534:65534:nobody:/nonexistent:/bin/sh\n' >"$root/etc/passwd"
printf 'root:x:0:\nnogroup:x:65534:\n' >"$root/etc/group"

cat >"$root/init" <<'EOF'
#!/bin/busybox sh
/bin/busybox mount -t proc proc /proc
/bin/busybox mount -t sysfs sysfs /sys
/bin/busybox mount -t devtmpfs devtmpfs /dev
/bin/busybox --install -s /bin
export PATH=/bin:/sbin:/usr/bin:/usr/sbin
exec </dev/null >/dev/console 2>&1
M=@@ZBX@@

# emit FILE: the file, with a final newline if it lacks one
emit() {
    cat "$1"
    if [ -s "$1" ] && [ "$(tail -c 1 "$1" | od -An -tx1)" != " 0a" ]; then echo; fi
}

# frame NAME CMD [ARG...]: run CMD, then print its stdout, its stderr and
# its exit status between marker lines, under the name $PART$NAME
frame() {
    name=$PART$1
    shift
    "$@" >/tmp/frame.out 2>/tmp/frame.err
    rc=$?
    echo "$M BEGIN $name"
    emit /tmp/frame.out
    echo "$M STDERR $name"
    emit /tmp/frame.err
    echo "$M END $name $rc"
}

echo "$M START"
. /job
echo "$M DONE"
poweroff -f
EOF
chmod +x "$root/init"

case $job in
run)
    : >"$root/job"
    i=0
    for cmd in "$@"; do
        i=$((i + 1))
        printf '%s\n' "$cmd" >"$root/cmds/$i"
        echo "frame cmd$i sh /cmds/$i" >>"$root/job"
    done ;;
script)
    if [ $# -ne 1 ] || [ ! -r "$1" ]; then die "script needs one readable FILE"; fi
    cp "$1" "$root/job" ;;
*) die "unknown job '$job' (run, script, describe)" ;;
esac

(cd "$root" && find . | cpio -o -H newc -R 0:0 --quiet | gzip -1) >"$work/initrd"

log=${console:-$work/console}
# Software emulation boots, runs the job and powers off in a few seconds,
# the longest job (every harness's part of one boot) in a few minutes on a
# busy machine; the limit only stops a guest that hangs.
status=0
timeout 600 qemu-system-x86_64 -nographic -no-reboot \
    -kernel "$kernel" -initrd "$work/initrd" \
    -append "console=ttyS0 quiet loglevel=0 panic=-1${append:+ $append}" \
    "${bios[@]}" "${qemu_machine[@]}" ${qemu_args[@]+"${qemu_args[@]}"} </dev/null >"$log" 2>"$work/qemu.err" || status=$?

# The console's carriage returns and terminal escape sequences go; the
# frames, from the first marker to DONE, are the output.
tr -d '\r' <"$log" | sed -E 's/\x1b(\[[0-9;?]*[A-Za-z]|[()][0-9A-Za-z]|[A-Za-z=>78])//g' |
    sed -n '/@@ZBX@@ START/,/@@ZBX@@ DONE/p' >"$work/frames"
cat "$work/frames"
grep -v -e 'has no peer' -e '^$' "$work/qemu.err" >&2 || true
if ! grep -q '@@ZBX@@ DONE' "$work/frames"; then
    echo "guest.sh: the $machine guest did not finish (qemu exit status $status); console ends:" >&2
    tr -d '\r' <"$log" | tail -n 20 >&2
    exit 1
fi
