# Sourced: Debian packages that are missing, and their installation.
missing_packages() {
    local p
    for p in "$@"; do
        dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -qx 'install ok installed' || echo "$p"
    done
}

# apt-get as the scripts run it: quiet, and waiting for another apt-get or
# dpkg that holds the lock (the tests may install while the build runs).
apt_get() {
    DEBIAN_FRONTEND=noninteractive apt-get -qq -o DPkg::Lock::Timeout=600 "$@"
}

# Installs the missing ones (root only): apt-get update once, and only when
# something is missing.
need_packages() {
    local want
    mapfile -t want < <(missing_packages "$@")
    [ ${#want[@]} -eq 0 ] && return 0
    if [ "$(id -u)" != 0 ]; then
        echo "missing packages: ${want[*]} (run as root to install them)" >&2
        return 1
    fi
    echo "installing: ${want[*]}"
    apt_get update && apt_get install -y --no-install-recommends "${want[@]}" >/dev/null
}

# The kernel the QEMU guests boot: the newest of /boot and of those that
# fetch_guest_kernel keeps. Prints nothing when there is none.
guest_kernel() {
    local k
    for k in /boot/vmlinuz-* "$GUEST_KERNEL_DIR"/vmlinuz-*; do
        if [ -r "$k" ]; then echo "${k##*/vmlinuz-} $k"; fi
    done | sort -V | tail -n 1 | cut -d' ' -f2
}

# The package of the kernel that GUEST_KERNEL, a meta-package, stands for.
guest_kernel_package() {
    apt-cache depends "$GUEST_KERNEL" 2>/dev/null |
        sed -n 's/^ *Depends: \(linux-image-[^ ]*\)$/\1/p' | head -n 1
}

# Puts the image of that kernel into GUEST_KERNEL_DIR when the guests have
# no kernel, and nothing else of the package: the guests load no module,
# and installing it would spend a minute or more on an initramfs for this
# machine's own boot.
fetch_guest_kernel() {
    [ -n "$(guest_kernel)" ] && return 0
    local image work
    image=$(guest_kernel_package)
    [ -n "$image" ] || { apt_get update && image=$(guest_kernel_package); }
    [ -n "$image" ] || { echo "no package for $GUEST_KERNEL" >&2; return 1; }
    echo "fetching the guests' kernel from $image"
    # tar stops at the image, near the start of the package: dpkg-deb's
    # complaint of the closed pipe is no error
    work=$(mktemp -d) && mkdir -p "$GUEST_KERNEL_DIR" &&
        (cd "$work" && apt_get -o APT::Sandbox::User=root download "$image") &&
        { { dpkg-deb --fsys-tarfile "$work"/*.deb 2>/dev/null || true; } |
              tar -x -C "$work" --occurrence "./boot/vmlinuz-${image#linux-image-}"; } &&
        mv "$work/boot/vmlinuz-${image#linux-image-}" "$GUEST_KERNEL_DIR/"
    rm -rf "$work"
    [ -n "$(guest_kernel)" ] || { echo "no kernel image from $image" >&2; return 1; }
}

# clang and lld cross-build ZOBRIX.EFI and BOOTX64.EFI (platform/efi);
# mtools makes the FAT volume of zobrix.img (platform/boot).
BUILD_PACKAGES=(cmake g++ make libgtest-dev python3 clang lld mtools)
# What the tests need beyond the build: the manual-page checkers, the Debian
# package's tools (dpkg-shlibdeps finds its dependencies) and lintian;
# fsck.fat checks the boot image's volume, after its runs and in the host
# tests of its disk layer.
TEST_PACKAGES=(mandoc groff-base dpkg-dev lintian pciutils dosfstools)
# The QEMU guests (tests/harness/install-deps.sh installs them): the emulator
# with SeaBIOS, OVMF, and what guest.sh puts into the guest's initramfs.
GUEST_PACKAGES=(qemu-system-x86 ovmf busybox-static cpio pciutils)
# Their kernel: only its image, from the package this meta-package names,
# unpacked into GUEST_KERNEL_DIR (fetch_guest_kernel).
GUEST_KERNEL=linux-image-amd64
GUEST_KERNEL_DIR=/var/cache/zobrix/guest-kernel
# ZOBRIX.COM under DOS (tests/dos/dosbox.sh).
DOS_PACKAGES=(dosbox)
# The fuzz targets (tests/fuzz): clang, its libFuzzer runtime, and
# llvm-symbolizer for their stack traces and coverage.
FUZZ_PACKAGES=(clang-14 libclang-rt-14-dev llvm-14)
