#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those missing.
set -euo pipefail

# SQLite is the reference the SELECT differential test compares against; gcc
# builds the C side of the DROX differential test.
# libedit gives the shells' prompt line editing and history.
packages=(build-essential gcc cmake pkg-config zlib1g-dev libstb-dev libgtest-dev ccache libsqlite3-dev libedit-dev)
if [ "${CORVADB_BENCH:-0}" = 1 ]; then
    # numpy is the vector search benchmark's brute-force peer.
    packages+=(libbenchmark-dev python3-numpy)
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
