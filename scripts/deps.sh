# Sourced: Debian packages that are missing, and their installation.
missing_packages() {
    local p
    for p in "$@"; do
        dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -qx 'install ok installed' || echo "$p"
    done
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
    export DEBIAN_FRONTEND=noninteractive
    apt-get -qq update && apt-get -qq install -y --no-install-recommends "${want[@]}" >/dev/null
}

# clang and lld cross-build ZOBRIX.EFI and BOOTX64.EFI (platform/efi);
# mtools makes the FAT volume of zobrix.img (platform/boot).
BUILD_PACKAGES=(cmake g++ make libgtest-dev python3 clang lld mtools)
# What the tests need beyond the build: the manual-page checkers, the Debian
# package's tools (dpkg-shlibdeps finds its dependencies) and lintian;
# fsck.fat checks the boot image's volume after its runs. The QEMU guests'
# packages come from tests/qemu/install-deps.sh.
TEST_PACKAGES=(mandoc groff-base dpkg-dev lintian pciutils dosfstools)
# The fuzz targets (tests/fuzz): clang, its libFuzzer runtime, and
# llvm-symbolizer for their stack traces and coverage.
FUZZ_PACKAGES=(clang-14 libclang-rt-14-dev llvm-14)
