# Shared by the demo and the run benchmark (sourced): the static updater and
# the patch builder in the host-release build, a patch folder, and a run of a
# script inside the simulated appliance (the model's vantinfo.conf and running
# system, the system partition /dev/sda1, the volume /volume1 holding the patch,
# the appliance's cksum and partition tool, the simulated kernel).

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
appliance_run() {
    local emmc=$1 volume=$2 patch=$3 script=$4
    shift 4
    local options=()
    while [ "$#" -gt 0 ] && [ "$1" != "--" ]; do
        options+=("$1")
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
        --simkernel "" \
        -- /bin/bash /root/inside.sh "$@"
}
