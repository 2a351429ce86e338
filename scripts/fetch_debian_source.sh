#!/usr/bin/env bash
# fetch_debian_source.sh PACKAGE DEST: Debian's source of PACKAGE, with Debian's patches
# applied, unpacked into DEST (which must not exist yet). Needs a deb-src entry and
# dpkg-dev; scripts/deps.sh provides both.
set -euo pipefail
package=$1
dest=$2
mkdir -p "$(dirname "$dest")"
work=$(mktemp -d "$dest.fetch.XXXXXX")
trap 'rm -rf "$work"' EXIT
# apt-get warns that it downloads as root without its sandbox user; that is expected here.
(cd "$work" && apt-get source -qq "$package" 2>&1 | grep -v "unsandboxed as root" || true)
unpacked=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name "$package-*" | head -n 1)
if [ -z "$unpacked" ]; then
  echo "apt-get source $package unpacked nothing (is there a deb-src entry? run scripts/deps.sh)" >&2
  exit 1
fi
mv "$unpacked" "$dest"
