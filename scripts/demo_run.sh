#!/usr/bin/env bash
# The demo's scenario, on a build folder (default build/host-release): a sample
# patch and the simulated appliance (flash on the simulated kernel, the eMMC
# model's boot partition /dev/sda4, the system partition /dev/sda1, the volume
# /volume1); shows the flash and the eMMC files, runs the update showing each
# change of the progress file once (on a terminal one line per stage, updated
# in place), then shows the exit status, the flash and the eMMC again, the
# staged result, the recovery copy, the history and a before/after table of the
# flash partitions and the eMMC files. Exits with the updater's status.
#   scripts/demo_run.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/appliance.sh
build="$(realpath "${1:-$build}")"

work=$(mktemp -d /tmp/vantdemo.XXXXXX)
chmod 0755 "$work"
trap 'rm -rf "$work"' EXIT
patch="$work/upd@te"
# The patch carries new boot images for the flash and the eMMC boot partition.
appliance_patch "$patch" --version 7.1.8000 --system-kib 16384
echo "==== sample patch in $patch"
ls -l "$patch"

cat > "$work/inside.sh" <<'INSIDE'
#!/bin/bash
# Runs inside the appliance root, on the simulated kernel.
set -u

# show_flash TAG: the FIS directory and a checksum per flash partition, also
# kept as "mtdN<TAB>name<TAB>checksum" lines in /root/flash.TAG for the table at the end.
show_flash() {
    echo "---- FIS directory (/dev/mtd5): name, flash base, size, data length"
    python3 - "/root/names.$1" <<'PY'
import struct, sys
with open("/dev/mtd5", "rb") as f:
    data = f.read(0x10000)
names = []
for off in range(0, len(data), 256):
    entry = data[off:off + 256]
    if entry[0] == 0xFF:
        break
    name = entry[:16].split(b"\0")[0].decode()
    base, _, size, _, length = struct.unpack_from("<5I", entry, 16)
    print(f"  {name:16s} 0x{base:08X} 0x{size:08X} 0x{length:08X}")
    names.append(name)
# The directory's rows name /dev/mtd0, /dev/mtd1, ... in order on this flash.
with open(sys.argv[1], "w") as f:
    f.write("".join(n + "\n" for n in names))
PY
    echo "---- checksum per flash partition"
    : > "/root/flash.$1"
    for n in 0 1 2 3 4 5; do
        sum=$(md5sum < /dev/mtd$n | cut -d' ' -f1)
        echo "  /dev/mtd$n $sum"
        printf 'mtd%s\t%s\t%s\n' "$n" "$(sed -n "$((n + 1))p" "/root/names.$1")" "$sum" >> "/root/flash.$1"
    done
}

# show_emmc TAG: the files of the eMMC boot partition with their checksums, also
# kept as "checksum<TAB>name" lines in /root/emmc.TAG.
show_emmc() {
    echo "---- eMMC boot partition /dev/sda4"
    mkdir -p /mnt/emmc
    mount /dev/sda4 /mnt/emmc
    (cd /mnt/emmc && find . -type f ! -path './lost+found/*' | sort | xargs md5sum) > "/root/emmc.$1.md5"
    umount /mnt/emmc
    sed 's/^/  /' "/root/emmc.$1.md5"
    sed 's|  \./|\t|' "/root/emmc.$1.md5" > "/root/emmc.$1"
}

# The before/after table: each flash partition changed or unchanged (its
# /dev/mtdN checksum), each eMMC file changed, unchanged, added or removed.
show_table() {
    echo "==== before / after"
    python3 - <<'PY'
def read(path, key, value):
    with open(path) as f:
        return {w[key]: w[value] for w in (line.split("\t") for line in f.read().splitlines())}
print("---- flash partitions (checksum of /dev/mtdN)")
names = read("/root/flash.before", 0, 1)
before, after = read("/root/flash.before", 0, 2), read("/root/flash.after", 0, 2)
for dev in before:
    state = "unchanged" if before[dev] == after.get(dev) else "changed"
    print(f"  {dev:6s} {names[dev]:16s} {state}")
print("---- eMMC files (/dev/sda4)")
before, after = read("/root/emmc.before", 1, 0), read("/root/emmc.after", 1, 0)
for name in sorted(set(before) | set(after)):
    if name not in before:
        state = "added"
    elif name not in after:
        state = "removed"
    else:
        state = "unchanged" if before[name] == after[name] else "changed"
    print(f"  {name:23s} {state}")
PY
}

# The eMMC model's boot partition holds its current boot images.
mkdir -p /mnt/emmc
mount /dev/sda4 /mnt/emmc
head -c 1200000 /dev/urandom > /mnt/emmc/zImage
head -c 1400000 /dev/urandom > /mnt/emmc/rd.gz
head -c 100000 /dev/urandom > /mnt/emmc/vendor
umount /mnt/emmc

echo "==== the appliance before the update"
show_flash before
show_emmc before

echo "==== update run: /volume1/upd@te/updater (each change of the progress file)"
# strace reports every write to the progress file; the updater itself is unchanged
# (a sanitizer build's leak checker cannot run under ptrace). The run writes the
# same line many times over: a line is shown when it differs from the one before.
# On a terminal each stage's line is updated in place.
[ -t 1 ] && tty=1 || tty=0
strace -f -qq -e trace=write,pwrite64 -e signal=none -P /tmp/update.progress \
    -E ASAN_OPTIONS=detect_leaks=0 \
    -o "|sed -nu 's/.*\"\([ACPRS]:-\?[0-9]*\):.*/\1/p' | /bin/bash /root/progress.sh $tty >&3" \
    /volume1/upd@te/updater 3>&1 > /tmp/updater.output 2>&1  # what its commands print (dd, ...)
status=$?
echo "==== exit status: $status"

echo "==== the appliance after the update"
show_flash after
show_emmc after
echo "---- staged on /volume1"
ls -l /volume1 | sed 's/^/  /'
echo "---- /volume1/checksum.vant"
sed 's/^/  /' /volume1/checksum.vant 2>/dev/null || echo "  (none)"
echo "---- recovery copy on the system partition (/dev/sda1:/.vant/patch)"
mkdir -p /mnt/sys
mount /dev/sda1 /mnt/sys
if [ -d /mnt/sys/.vant/patch ]; then
    ls -l /mnt/sys/.vant/patch | sed 's/^/  /'
    echo "  checksum.vant:"
    sed 's/^/    /' /mnt/sys/.vant/patch/checksum.vant
else
    echo "  (none)"
fi
umount /mnt/sys
echo "---- /tmp/update.message"
cat /tmp/update.message 2>/dev/null || echo "  (none)"
echo "---- history /var/log/vantupdate.log"
sed 's/^/  /' /var/log/vantupdate.log
show_table
exit "$status"
INSIDE

# Shows the progress values read from standard input: each change once, and
# with "1" (a terminal) each stage on one line rewritten in place; then the count.
cat > "$work/progress.sh" <<'PROGRESS'
#!/bin/bash
tty=$1
written=0 shown=0 last=""
while IFS= read -r value; do
    written=$((written + 1))
    [ "$value" = "$last" ] && continue
    shown=$((shown + 1))
    if [ "$tty" = 1 ]; then
        # A new stage letter starts a new line; within a stage the line is rewritten.
        [ -n "$last" ] && [ "${value%%:*}" != "${last%%:*}" ] && printf '\n'
        printf '\r\033[K  progress %s' "$value"
    else
        printf '  progress %s\n' "$value"
    fi
    last=$value
done
[ "$tty" = 1 ] && [ -n "$last" ] && printf '\n'
echo "  ($written progress lines written, $shown changes)"
PROGRESS

echo "==== starting the simulated appliance (eMMC model)"
appliance_run yes 256M "$patch" "$work/inside.sh" --disk /dev/sda4=16M:ext4 --copy "$work/progress.sh=/root/progress.sh"
