#!/usr/bin/env bash
# Builds the shell and makes its two Debian packages, named by the brand file: the player's,
# build/package/tobble_<version>_<arch>.deb, and the developer's (development server, packer,
# sample content), build/package/tobble-devtools_<version>_<arch>.deb. An install is a release
# build; docs/install-and-packaging.md says how it is checked.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
cpack -G DEB --config build/CPackConfig.cmake -B build/package
ls -l build/package/*.deb
