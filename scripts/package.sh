#!/usr/bin/env bash
# Builds the shell and makes its Debian package: build/package/tobble_<version>_<arch>.deb
# (an install is a release build; docs/install-and-packaging.md says how it is checked).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
cpack -G DEB --config build/CPackConfig.cmake -B build/package
ls -l build/package/tobble_*.deb
