#!/usr/bin/env bash
# Demo of an update run on the simulated appliance (fresh Debian 12, as root):
# installs what the build needs, builds the static `updater`, the patch builder
# and the appliance root, then runs the scenario of scripts/demo_run.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

echo "==== building the static updater, the patch builder and the appliance root"
source scripts/appliance.sh
appliance_build
exec bash scripts/demo_run.sh "$build"
