#!/bin/bash
# `cmake --install` into a temporary prefix, the prefix moved elsewhere,
# and the installed zobrix-sim run there with the source and build trees
# hidden under empty file systems (a mount namespace of its own), so that
# everything it reads must come from the installed tree.
# usage: install_tree.sh BUILD_DIR SOURCE_DIR VERSION
set -u
build=$(cd "$1" && pwd) src=$(cd "$2" && pwd) version=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
if ! unshare -m true 2>/dev/null; then
    echo "SKIP: cannot hide the source tree: unshare -m needs root"
    exit 77
fi
. cli_checks.sh
same() { cmp -s "$1" "$2"; }

cmake --install "$build" --prefix "$tmp/prefix" >"$tmp/install.log" || {
    cat "$tmp/install.log"
    exit 1
}
mv "$tmp/prefix" "$tmp/moved"
p=$tmp/moved

# What the install must hold, from the source tree.
for page in zobrix.1 zobrix-sim.1 zobrix-machine.5; do
    gz=$p/share/man/man${page##*.}/$page.gz
    check "manual page $page installed, gzip-compressed" \
        bash -c "zcat '$gz' 2>/dev/null | cmp -s - '$src/man/$page'"
done
check "the machines installed as they are" diff -r "$src/machines" "$p/share/zobrix/machines"
check "zobrix installed where it is built" \
    bash -c "[ ! -e '$build/zobrix' ] || [ -x '$p/bin/zobrix' ]"
for program in dos/ZOBRIX.COM efi/ZOBRIX.EFI zobrix.img; do
    check "${program#*/} installed when built" \
        bash -c "[ ! -e '$build/${program#*/}' ] || cmp -s '$build/${program#*/}' '$p/share/zobrix/$program'"
done
check "copyright file installed" test -s "$p/share/doc/zobrix/copyright"

# What the installed program must print, made before the trees are hidden:
# each name, then its first comment line in the column after the longest.
width=0
for m in "$src"/machines/*.pci; do
    name=$(basename "$m" .pci)
    [ ${#name} -gt $width ] && width=${#name}
done
for m in "$src"/machines/*.pci; do
    name=$(basename "$m" .pci)
    first=$(sed -n '/^[[:space:]]*#/{s/^[[:space:]]*#[[:space:]]*//p;q}' "$m")
    printf '%-*s  %s\n' $width "$name" "$first"
done >"$tmp/list.want"
"$build/zobrix-sim" --machine "$src/machines/qemu-q35.pci" >"$tmp/q35.want"
"$build/zobrix-sim" --machine "$src/machines/empty.pci" >"$tmp/empty.want"

mkdir "$tmp/cwd"
(cd "$tmp/cwd" && "$build/zobrix-sim" --list-machines) >"$tmp/build-list.out"
check "in its build folder zobrix-sim lists the source tree's machines" \
    cmp -s "$tmp/build-list.out" "$tmp/list.want"
cp "$src/machines/empty.pci" "$tmp/cwd/qemu-q35"  # a file of that name wins
# hidden NAME ARGS...: as run, the installed zobrix-sim in $tmp/cwd with
# the trees hidden
hidden() {
    local name=$1
    shift
    (cd "$tmp/cwd" && unshare -m sh -c 'mount -t tmpfs none "$1" && mount -t tmpfs none "$2" &&
        shift 2 && exec "$@"' hide "$build" "$src" "$p/bin/zobrix-sim" "$@") \
        >"$tmp/$name.out" 2>"$tmp/$name.err"
    echo $? >"$tmp/$name.status"
}
hidden version --version
check "--version from the moved tree" grep -qx "zobrix-sim $version" "$tmp/version.out"
hidden list --list-machines
check "--list-machines: every bundled machine and its first comment line" same "$tmp/list.out" "$tmp/list.want"
hidden byname --machine qemu-q35.pci
check "--machine qemu-q35.pci finds the bundled capture" same "$tmp/byname.out" "$tmp/q35.want"
hidden file --machine qemu-q35
check "--machine qemu-q35 opens the file of that name in the current folder" same "$tmp/file.out" "$tmp/empty.want"
rm "$tmp/cwd/qemu-q35"
hidden bare --machine qemu-q35
check "--machine qemu-q35 finds the bundled capture" same "$tmp/bare.out" "$tmp/q35.want"
hidden missing --machine no-such-machine
check "an unknown name fails with the system's error" \
    bash -c "[ \$(cat '$tmp/missing.status') = 2 ] && grep -q 'no-such-machine: No such file' '$tmp/missing.err'"
hidden source --machine "$src/machines/qemu-q35.pci"
check "the source tree is out of reach" \
    bash -c "[ \$(cat '$tmp/source.status') = 2 ] && grep -q 'No such file' '$tmp/source.err'"

echo "$failures failed"
[ $failures -eq 0 ]
