#!/bin/bash
# The Debian package of the build, as `cmake --build BUILD --target package`
# makes it (CPack, the build's own CPackConfig.cmake), written to OUT_DIR.
#   package.sh build BUILD_DIR OUT_DIR
#       makes the package; it must be OUT_DIR/zobrix_<version>_<arch>.deb
#   package.sh unpack BUILD_DIR OUT_DIR SOURCE_DIR
#       unpacks it with dpkg-deb -x into a temporary folder and runs the
#       zobrix-sim found there, from that folder
#   package.sh lintian BUILD_DIR OUT_DIR
#       Debian's lintian on it: no error and no warning
set -u
mode=$1 build=$2 out=$3
src=${4:-}
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
deb=$out/zobrix_${version}_$(dpkg --print-architecture).deb
. cli_checks.sh

case $mode in
build)
    rm -rf "$out"
    cpack --config "$build/CPackConfig.cmake" -B "$out" || exit 1
    check "the package is $(basename "$deb")" test -f "$deb"
    ;;
unpack)
    tmp=$(mktemp -d)
    trap 'rm -rf "$tmp"' EXIT
    dpkg-deb -x "$deb" "$tmp/root" || exit 1
    r=$tmp/root/usr
    for page in man1/zobrix.1 man1/zobrix-sim.1 man5/zobrix-machine.5; do
        check "$page, compressed" bash -c "zcat '$r/share/man/$page.gz' | cmp -s - '$src/man/${page#*/}'"
    done
    check "the machines" diff -r "$src/machines" "$r/share/zobrix/machines"
    # What a user of the programs reads beside the manual pages, compressed
    # as Debian compresses documentation.
    for doc in README.md docs/dos.md docs/uefi.md docs/boot-image.md docs/reports.md; do
        check "$doc, compressed" bash -c "zcat '$r/share/doc/zobrix/$doc.gz' | cmp -s - '$src/$doc'"
    done
    check "the copyright file names the licence" grep -q '^License: Expat$' "$r/share/doc/zobrix/copyright"
    check "the changelog opens with this version" \
        bash -c "zcat '$r/share/doc/zobrix/changelog.gz' | head -1 | grep -q '^zobrix ($version) '"
    for program in zobrix ZOBRIX.COM ZOBRIX.EFI zobrix.img; do
        [ -e "$build/$program" ] || continue
        check "$program is in the package" bash -c "find '$r' -name '$program' | grep -q ."
    done
    check "zobrix-sim --version" bash -c "cd '$tmp' && root/usr/bin/zobrix-sim --version | grep -qx 'zobrix-sim $version'"
    # zobrix(1)'s example, the Q35 guest's output, from the bundled capture.
    (cd "$tmp" && root/usr/bin/zobrix-sim --machine qemu-q35) >"$tmp/q35.out"
    check "the window listing of the bundled qemu-q35" \
        grep -qx '            -->>    I/O BASE=0000D040 SIZE=00000020' "$tmp/q35.out"
    check "the listing is whole" grep -qx 'CARD #6  :  METHOD=1 BUS=00 DEV=1F ID=29188086' "$tmp/q35.out"
    ;;
lintian)
    if ! command -v lintian >/dev/null; then
        echo "SKIP: lintian is missing (Debian: lintian)"
        exit 77
    fi
    lintian --fail-on error,warning "$deb" >"$out/lintian.txt" 2>&1
    status=$?
    grep -v 'running with root privileges' "$out/lintian.txt"
    check "lintian: no error, no warning" test $status = 0
    ;;
esac
echo "$failures failed"
[ $failures -eq 0 ]
