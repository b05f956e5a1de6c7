#!/usr/bin/env bash
# Benchmark of the update run (not a test). In one appliance root, over a few
# alternating rounds, it times an update run of a patch holding
# "noflashupdate" (the system archive decompressed onto the volume, 256 MiB
# decompressed, about 3:1) against what the run cannot avoid: "xz -d" of the
# same hda1.tgz onto the same volume plus a copy of the same patch files onto
# the system partition. It prints the ratio of the medians (goal <= 1.05), the
# size of the stripped static updater (host and armhf), the updater's own peak
# RSS (VmHWM, not xz's; goal <= 6 MB) and its CPU time while xz runs (goal:
# at most 2% of that wall time).
#   scripts/bench_update_run.sh [ROUNDS]   (default 5)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds="${1:-5}"

source scripts/appliance.sh
appliance_build

work=$(mktemp -d /tmp/vantbench.XXXXXX)
chmod 0755 "$work"
trap 'rm -rf "$work"' EXIT

echo "==== stripped static updater"
strip -o "$work/updater.host" "$build/updater/updater"
echo "  host (x86_64): $(stat -c %s "$work/updater.host") bytes"
if cmake --preset armhf >/dev/null 2>&1 && cmake --build --preset armhf --target updater >/dev/null 2>&1; then
    arm-linux-gnueabihf-strip -o "$work/updater.armhf" build/armhf/updater/updater
    echo "  armhf:         $(stat -c %s "$work/updater.armhf") bytes"
else
    echo "  armhf:         (armhf build not available)"
fi

patch="$work/upd@te"
appliance_patch "$patch" --system-kib 262144 --no-flash
echo "==== patch: hda1.tgz $(stat -c %s "$patch/hda1.tgz") bytes, 268435456 bytes decompressed"

cat > "$work/inside.sh" <<'INSIDE'
#!/bin/bash
set -eu
rounds=$1
patch=/volume1/upd@te
cp -a "$patch/packages" /root/packages.orig

# (The root has no awk: bash arithmetic, times in nanoseconds.)
ticks() {
    local stat
    stat=$(< "/proc/$1/stat") || { echo 0; return; }
    set -- ${stat##*) }
    echo $(( ${12} + ${13} ))  # utime + stime, in clock ticks
}
hwm_kb() {
    local key value rest
    while read -r key value rest; do
        [ "$key" = "VmHWM:" ] && { echo "$value"; return; }
    done < "/proc/$1/status"
}
now() { date +%s%N; }
diff_s() { local d=$(( $2 - $1 )); printf '%d.%03d' $(( d / 1000000000 )) $(( d / 1000000 % 1000 )); }
clean_volume() { rm -rf /volume1/VantUpgrade.tar /volume1/VantUpgradePackages /volume1/checksum.vant; }

# One update run; prints "seconds hwm_kb xz_seconds cpu_ticks_during_xz".
updater_round() {
    clean_volume
    rm -rf "$patch/packages" && cp -a /root/packages.orig "$patch/packages"
    sync
    local start end pid hwm=0 xz_first="" xz_last="" t_first=0 t_last=0 t
    start=$(now)
    "$patch/updater" -x > /dev/null 2>&1 &
    pid=$!
    while kill -0 "$pid" 2>/dev/null; do
        v=$(hwm_kb "$pid" 2>/dev/null || true)
        [ -n "$v" ] && [ "$v" -gt "$hwm" ] && hwm=$v
        if pgrep -x xz > /dev/null; then
            t=$(ticks "$pid")
            if [ -z "$xz_first" ]; then xz_first=$(now); t_first=$t; fi
            xz_last=$(now); t_last=$t
        fi
        sleep 0.02
    done
    wait "$pid" || { echo "update run failed: $?" >&2; cat /tmp/update.progress >&2; exit 1; }
    end=$(now)
    echo "$(diff_s "$start" "$end") $hwm $(diff_s "${xz_first:-0}" "${xz_last:-0}") $((t_last - t_first))"
}

# What the run cannot avoid: decompression onto the volume and the patch files onto the system partition.
baseline_round() {
    clean_volume
    sync
    local start end
    start=$(now)
    /usr/bin/xz -d -c "$patch/hda1.tgz" > /volume1/VantUpgrade.tar
    mkdir -p /tmpRoot && mount /dev/sda1 /tmpRoot
    rm -rf /tmpRoot/.vant/patch && mkdir -p -m 0755 /tmpRoot/.vant/patch
    (cd "$patch" && cp -f updater VERSION zImage rd.bin vendor noflashupdate /tmpRoot/.vant/patch/)
    umount /tmpRoot
    end=$(now)
    diff_s "$start" "$end"
}

for r in $(seq 1 "$rounds"); do
    echo "updater $(updater_round)"
    echo "baseline $(baseline_round)"
done
INSIDE

echo "==== $rounds alternating rounds in one appliance root"
appliance_run no 768M "$patch" "$work/inside.sh" -- "$rounds" | tee "$work/rounds"

python3 - "$work/rounds" <<'PY'
import statistics, sys
run, base, hwm, cpu = [], [], [], []
for line in open(sys.argv[1]):
    w = line.split()
    if w[0] == "updater":
        run.append(float(w[1])); hwm.append(int(w[2]))
        xz_wall, ticks = float(w[3]), int(w[4])
        cpu.append((ticks / 100.0, xz_wall))
    elif w[0] == "baseline":
        base.append(float(w[1]))
mr, mb = statistics.median(run), statistics.median(base)
print(f"==== median update run {mr:.3f} s, median baseline {mb:.3f} s, ratio {mr / mb:.3f} (goal <= 1.05)")
print(f"==== updater peak RSS (VmHWM) {max(hwm)} kB (goal <= 6144 kB)")
worst = max(c / w if w > 0 else 0.0 for c, w in cpu)
print("==== updater CPU while xz runs: " + ", ".join(f"{c:.2f} s of {w:.2f} s" for c, w in cpu) +
      f"; worst {100 * worst:.2f}% (goal <= 2%)")
PY
