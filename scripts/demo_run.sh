#!/usr/bin/env bash
# The demo's scenario, on a build folder (default build/host-release): a sample
# patch and the simulated appliance (flash on the simulated kernel, the eMMC
# model's boot partition /dev/sda4, the system partition /dev/sda1, the volume
# /volume1); shows the flash and the eMMC files, runs the update printing each
# progress line as the updater writes it, then shows the exit status, the flash
# and the eMMC again, the staged result, the recovery copy and the history.
# Exits with the updater's status.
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

show_flash() {
    echo "---- FIS directory (/dev/mtd5): name, flash base, size, data length"
    python3 - <<'PY'
import struct
with open("/dev/mtd5", "rb") as f:
    data = f.read(0x10000)
for off in range(0, len(data), 256):
    entry = data[off:off + 256]
    if entry[0] == 0xFF:
        break
    name = entry[:16].split(b"\0")[0].decode()
    base, _, size, _, length = struct.unpack_from("<5I", entry, 16)
    print(f"  {name:16s} 0x{base:08X} 0x{size:08X} 0x{length:08X}")
PY
    echo "---- checksum per flash partition"
    for n in 0 1 2 3 4 5; do
        echo "  /dev/mtd$n $(md5sum < /dev/mtd$n | cut -d' ' -f1)"
    done
}

show_emmc() {
    echo "---- eMMC boot partition /dev/sda4"
    mkdir -p /mnt/emmc
    mount /dev/sda4 /mnt/emmc
    (cd /mnt/emmc && find . -type f ! -path './lost+found/*' | sort | xargs md5sum | sed 's/^/  /')
    umount /mnt/emmc
}

# The eMMC model's boot partition holds its current boot images.
mkdir -p /mnt/emmc
mount /dev/sda4 /mnt/emmc
head -c 1200000 /dev/urandom > /mnt/emmc/zImage
head -c 1400000 /dev/urandom > /mnt/emmc/rd.gz
head -c 100000 /dev/urandom > /mnt/emmc/vendor
umount /mnt/emmc

echo "==== the appliance before the update"
show_flash
show_emmc

echo "==== update run: /volume1/upd@te/updater (each progress line as written)"
# strace reports every write to the progress file; the updater itself is unchanged
# (a sanitizer build's leak checker cannot run under ptrace).
strace -f -qq -e trace=write,pwrite64 -e signal=none -P /tmp/update.progress \
    -E ASAN_OPTIONS=detect_leaks=0 \
    -o '|sed -nu "s/.*\"\([ACPRS]:-\?[0-9]*\):.*/  progress \1/p" >&3' \
    /volume1/upd@te/updater 3>&1 > /tmp/updater.output 2>&1  # what its commands print (dd, ...)
status=$?
echo "==== exit status: $status"

echo "==== the appliance after the update"
show_flash
show_emmc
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
exit "$status"
INSIDE

echo "==== starting the simulated appliance (eMMC model)"
appliance_run yes 256M "$patch" "$work/inside.sh" --disk /dev/sda4=16M:ext4
