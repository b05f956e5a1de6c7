# Shared by the demo and the run benchmark (sourced): the static updater and
# the patch builder in the host-release build, a patch folder, and a run of a
# script inside the simulated appliance (the model's vantinfo.conf and running
# system, the system partition /dev/sda1, the volume /volume1 holding the patch,
# the appliance's cksum and partition tool, the simulated kernel).
# Run as a script, it opens a shell on the simulated appliance by hand:
#   bash scripts/appliance.sh shell [COMMAND [ARGUMENTS...]]
# (tests/approot/simkernel/README.md, "The appliance by hand").

build="$PWD/build/host-release"

appliance_build() {
    cmake --preset host-release >/dev/null
    cmake --build --preset host-release --target updater make_patch approot_launcher simkernel_supervisor >/dev/null
}

# appliance_patch DIR [make_patch options...]: the updater and a generated patch in DIR.
appliance_patch() {
    local dir=$1
    shift
    mkdir "$dir"
    cp "$build/updater/updater" "$dir/updater"
    "$build/tests/updater/make_patch" "$dir" "$@"
}

# appliance_run EMMC(yes|no) VOLUME_SIZE PATCH_DIR SCRIPT [launcher options...] -- [script arguments...]
# The script runs on the simulated kernel; with the launcher option --no-simkernel it runs
# in the root without it (/dev/loop-control there), to start the kernel itself, once per boot.
appliance_run() {
    local emmc=$1 volume=$2 patch=$3 script=$4
    shift 4
    local options=() kernel=(--simkernel "")
    while [ "$#" -gt 0 ] && [ "$1" != "--" ]; do
        if [ "$1" = --no-simkernel ]; then
            kernel=(--loop-control)
        else
            options+=("$1")
        fi
        shift
    done
    [ "$#" -gt 0 ] && shift
    "$build/tests/approot/approot" --bind-host "$build" \
        --file /etc.defaults/vantinfo.conf="unique=\"vant_kestrel_vs18\"
support_emmc_boot=\"$emmc\"
supportraid=\"no\"
" \
        --file /etc.defaults/VERSION='majorversion="7"
minorversion="0"
buildphase="0"
buildnumber="7500"
productversion="7.0"
' \
        --disk /dev/sda1=64M:ext4 \
        --tmpfs /volume1="$volume" \
        --copy "$patch=/volume1/upd@te" \
        --copy "$script=/root/inside.sh" \
        --fake cksum \
        --fake sfdisk=/sbin/sfdisk \
        "${options[@]}" \
        "${kernel[@]}" \
        -- /bin/bash /root/inside.sh "$@"
}

# appliance_shell [COMMAND [ARGUMENTS...]]: the simulated appliance of the demo (eMMC model
# with its boot partition /dev/sda4, a generated patch in /volume1/upd@te), not booted yet:
# an interactive shell there, or COMMAND instead. `simkernel` (on its PATH) boots it.
appliance_shell() {
    local work status=0
    work=$(mktemp -d /tmp/vantshell.XXXXXX)
    chmod 0755 "$work"
    appliance_patch "$work/upd@te" --version 7.1.8000 --system-kib 16384 >/dev/null
    cat > "$work/inside.sh" <<INSIDE
#!/bin/bash
export PATH="\$PATH:$build/tests/approot/simkernel:$build/tests/updater"
cd /root
# The two shells' prompts: the appliance shell (powered off) and the booted shell (a simulated
# kernel runs, /dev/mtd0 stands).
cat >/root/.bashrc <<'RC'
if [ -e /dev/mtd0 ]; then PS1='booted# '; else PS1='appliance# '; fi
RC
# The eMMC boot partition holds boot images, as on a box (the demo's sizes).
mkdir -p /mnt/emmc && mount /dev/sda4 /mnt/emmc &&
    head -c 1200000 /dev/urandom >/mnt/emmc/zImage && head -c 1400000 /dev/urandom >/mnt/emmc/rd.gz &&
    head -c 100000 /dev/urandom >/mnt/emmc/vendor && umount /mnt/emmc
[ "\$#" -gt 0 ] && exec "\$@"
cat <<'HELP'
The simulated appliance, powered off (tests/approot/simkernel/README.md, "The appliance by hand").
In this appliance shell (appliance#), each line powers the box on, runs one program, powers it off:
  simkernel --journal /root/journal -- /volume1/upd@te/updater               an uncut update run
  simkernel --journal /root/journal --cut K -- /volume1/upd@te/updater       the same, cut after request K
  simkernel --reboot --journal /root/journal --cuts /root/cuts -- /bin/bash  power on: the booted shell
In the booted shell (booted#): /volume1/upd@te/updater, the way back by hand, ...; exit powers off.
A reboot: exit, then the simkernel --reboot line here. No simkernel in the booted shell.
Another patch (here): mkdir /volume1/upd@te.2 && cp /volume1/upd@te/updater /volume1/upd@te.2/ &&
  make_patch /volume1/upd@te.2 --version 7.1.8100 --seed 1 --system-kib 16384
HELP
exec /bin/bash -i
INSIDE
    appliance_run yes 256M "$work/upd@te" "$work/inside.sh" --no-simkernel --disk /dev/sda4=16M:ext4 -- "$@" ||
        status=$?
    rm -rf "$work"
    return "$status"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    set -euo pipefail
    cd "$(dirname "$0")/.."
    build="$PWD/build/host-release"
    case "${1:-}" in
    shell)
        shift
        appliance_build
        appliance_shell "$@"
        ;;
    *)
        echo "usage: bash scripts/appliance.sh shell [COMMAND [ARGUMENTS...]]" >&2
        exit 2
        ;;
    esac
fi
