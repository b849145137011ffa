#!/usr/bin/env bash
# Writes OUTDIR/torvane-VERSION.tar.gz: torvane as a GNU Octave package,
# which "pkg install" compiles from source with mkoctfile and make into
# the Octave-native modules torvane.oct and torvane_conv.oct.
# Needs CMake (to read the source lists), tar and gzip.
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: $0 OUTDIR" >&2
  exit 2
fi
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
mkdir -p "$1"
out="$(cd "$1" && pwd)"
version="$(tr -d '[:space:]' < "$root/VERSION")"
name="torvane-$version"

# The date of the last commit when there is one, so that the same sources
# give the same package.
epoch="$(git -C "$root" log -1 --format=%ct 2>/dev/null || date +%s)"
date="$(date -u -d "@$epoch" +%F)"

stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
pkg="$stage/$name"
mkdir -p "$pkg/inst" "$pkg/src"
sed -e "s/@VERSION@/$version/" -e "s/@DATE@/$date/" "$root/package/DESCRIPTION.in" > "$pkg/DESCRIPTION"
cp "$root/LICENSE" "$pkg/COPYING"
cp "$root/package/INDEX" "$pkg/INDEX"
cp "$root/package/Makefile" "$pkg/src/Makefile"
cmake -DTORVANE_SOURCE_ROOT="$root" -DTORVANE_PACKAGE_SRC="$pkg/src" -P "$root/package/stage_sources.cmake"

tar -C "$stage" --sort=name --mtime="@$epoch" --owner=0 --group=0 --numeric-owner -cf - "$name" \
  | gzip -9n > "$out/$name.tar.gz"
echo "$out/$name.tar.gz"
