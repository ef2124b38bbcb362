#!/bin/bash
# --save where saving fails: a full file system, a read-only one, a folder
# the user may not write to, a FILE that is a mount point; the system calls
# that make a save safe, in their order; a save over another user's file;
# a save ended by a signal. Root only: it mounts tmpfs, in
# a mount namespace of its own so that no mount outlives it, and runs
# zobrix-sim as nobody. Skipped, loudly, where it cannot do that.
# usage: sim_save.sh SIM
set -u
skip() {
    echo "SKIPPED: $*"
    exit 77
}
if [ -z "${ZOBRIX_SAVE_NAMESPACE:-}" ]; then
    [ "$(id -u)" = 0 ] || skip "not root: the faults are made by mounting file systems"
    . deps.sh
    # one apt-get at a time: the QEMU tests install under the same lock
    exec 9<"$(command -v install-deps.sh)"
    flock 9
    need_packages strace || skip "strace is missing"
    exec 9<&-
    unshare --mount true 2>/dev/null || skip "no mount namespace can be made here"
    ZOBRIX_SAVE_NAMESPACE=1 exec unshare --mount --propagation private bash "$0" "$@"
fi

tmp=$(mktemp -d)
chmod 755 "$tmp"  # nobody walks through it
trap 'umount -q "$tmp"/*/* "$tmp"/* 2>/dev/null; rm -rf "$tmp"' EXIT
mkdir "$tmp/full" "$tmp/ro" "$tmp/locked" "$tmp/plain"
mount -t tmpfs -o size=64k zobrix-full "$tmp/full" && mount -t tmpfs zobrix-ro "$tmp/ro" ||
    skip "tmpfs cannot be mounted here"
cp "$1" "$tmp/zobrix-sim"  # where nobody can run it
sim=$tmp/zobrix-sim
. cli_checks.sh

for dir in full ro locked plain; do echo "old machine" >"$tmp/$dir/m.pci"; done
head -c 1M /dev/zero >"$tmp/full/fill" 2>/dev/null
mount -o remount,ro "$tmp/ro"
chown 65534:65534 "$tmp/locked/m.pci"
chmod 555 "$tmp/locked"
echo "other machine" >"$tmp/other.pci"
touch "$tmp/plain/bound.pci"
mount --bind "$tmp/other.pci" "$tmp/plain/bound.pci"
printf '#!/bin/sh\nexec setpriv --reuid=65534 --regid=65534 --clear-groups %q "$@"\n' "$sim" >"$tmp/as-nobody"
chmod 755 "$tmp/as-nobody"

# Each failure: the real cause, FILE as it was, no file left. A folder that
# may not be written is found before the run: exit status 2 and no output;
# what only the save meets, after the run: exit status 1.
snapshot() { (cd "$(dirname "$1")" && ls -A && cat "$1"); }
fails() {  # fails NAME STATUS FILE CAUSE [RUNNER]
    local name=$1 status=$2 file=$3 cause=$4 before
    before=$(snapshot "$file")
    sim=${5:-$sim} run "$name" --save "$file"
    check "$name: exit status $status" status_is "$name" "$status"
    check "$name: $cause" grep -qxF "zobrix-sim: cannot save the machine: $file: $cause" "$tmp/$name.err"
    check "$name: FILE as it was and nothing left beside it" [ "$(snapshot "$file")" = "$before" ]
    [ "$status" = 1 ] || check "$name: refused before any output" empty "$name.out"
}
fails full 1 "$tmp/full/m.pci" "cannot write the new file: No space left on device"
fails read-only 2 "$tmp/ro/m.pci" "cannot create a file in $tmp/ro: Read-only file system"
fails locked 2 "$tmp/locked/m.pci" "cannot create a file in $tmp/locked: Permission denied" "$tmp/as-nobody"
fails mount-point 1 "$tmp/plain/bound.pci" "cannot rename the new file over it: Device or resource busy"
check "mount-point: the file mounted there as it was" [ "$(cat "$tmp/other.pci")" = "other machine" ]

# A safe save: the folder is checked before the run and opened again first
# thing after it; the new file is created once, exclusively, and written
# through that descriptor alone; it is flushed to disk before it is renamed
# over FILE, and the folder is flushed after.
file=$tmp/plain/m.pci
strace -o "$tmp/trace" -e trace=openat,open,creat,fchmod,chmod,write,fsync,fdatasync,close,rename,renameat,renameat2 \
    "$sim" --save "$file" >/dev/null 2>&1
calls=$(awk -v file="$file" -v dir="$tmp/plain" '
    { call = substr($0, 1, index($0, "(") - 1); result = $NF }
    index($0, "\"" file ".") && call != "rename" {
        tmpfd = result; print ($0 ~ /O_CREAT\|O_EXCL/ ? "create" : "reopen " call); next }
    index($0, "\"" dir "\"") { dirfd = result; print "open-folder"; next }
    call == "rename" && index($0, "\"" file "\")") { print "rename"; next }
    tmpfd != "" && $0 ~ "^" call "\\(" tmpfd "[,)]" { print call "-new-file"; if (call == "close") tmpfd = "" }
    dirfd != "" && $0 ~ "^" call "\\(" dirfd "[,)]" { print call "-folder"; if (call == "close") dirfd = "" }' \
    "$tmp/trace" | uniq | tr '\n' ' ')
check "the save's system calls in a safe order: $calls" [ "$calls" = \
    "open-folder close-folder open-folder create fchmod-new-file write-new-file fsync-new-file close-new-file rename fsync-folder close-folder " ]
check "the saved machine is in place" grep -q '^mechanisms' "$file"

# A save over another user's file keeps its owner, group and permission
# bits, so that its owner reads it as before; the file is replaced, so a
# hard link to it keeps the old text.
owned=$tmp/plain/owned.pci
echo "old machine" >"$owned"
chown 65534:65534 "$owned"
chmod 640 "$owned"
ln "$owned" "$tmp/plain/link.pci"
run owned --save "$owned"
check "owned: saved" bash -c "[ \$(cat '$tmp/owned.status') = 0 ] && grep -q '^mechanisms' '$owned'"
check "owned: owner, group and mode kept: $(stat -c '%u:%g %a' "$owned")" \
    [ "$(stat -c '%u:%g %a' "$owned")" = "65534:65534 640" ]
check "owned: its owner reads the new machine" \
    setpriv --reuid=65534 --regid=65534 --clear-groups grep -q '^mechanisms' "$owned"
check "owned: a hard link keeps the old text" [ "$(cat "$tmp/plain/link.pci")" = "old machine" ]

# A save ended by a signal while its new file exists (its first fsync held
# up for two seconds): FILE is the old machine or the whole new one, and no
# other file is left beside it.
run reference --save "$tmp/reference.pci"
for sig in INT TERM HUP; do
    dir=$tmp/signal-$sig
    mkdir "$dir"
    echo "old machine" >"$dir/m.pci"
    # a background job of a script starts with SIGINT ignored
    env --default-signal="$sig" strace -o /dev/null -e trace=fsync \
        -e inject=fsync:delay_enter=2000000:when=1 "$sim" --save "$dir/m.pci" >/dev/null 2>&1 &
    tracer=$!
    for _ in $(seq 100); do
        [ "$(ls "$dir" | wc -l)" -gt 1 ] && break
        sleep 0.05
    done
    kill -"$sig" "$(cat /proc/$tracer/task/$tracer/children)"
    wait $tracer 2>/dev/null
    status=$?
    check "SIG$sig: the save ends by the signal (exit status $status)" \
        [ $status = $((128 + $(kill -l "$sig"))) ]
    check "SIG$sig: FILE old or new, nothing beside it: $(ls "$dir" | tr '\n' ' ')" \
        bash -c "[ \"\$(ls '$dir')\" = m.pci ] &&
                 { [ \"\$(cat '$dir/m.pci')\" = 'old machine' ] || cmp -s '$tmp/reference.pci' '$dir/m.pci'; }"
done

echo "$failures failed"
[ $failures -eq 0 ]
