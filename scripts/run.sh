#!/usr/bin/env bash
# Installs what is missing, builds the service (Release) and starts it on its
# defaults (port 8012). Extra arguments are passed to quinmark-server. The build
# happens in the checkout; the service starts in the folder the script was
# started from, so relative paths (QM_SIM_BENCH=mybench.json, -l mylog.txt)
# are taken from where the user stands.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
(
    cd "$source_dir"
    bash scripts/install-deps.sh
    cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DQM_BUILD_TESTS=OFF >/dev/null
    cmake --build build/release -j "$(nproc)"
)
# Without a desktop the service runs headless.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
fi
exec "$source_dir/build/release/quinmark-server" "$@"
