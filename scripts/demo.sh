#!/bin/sh
# Runs the built program on the bundled sample pictures with the demo settings.
set -e
build="$(cd "$1" && pwd)"
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$build/demo-output"
mkdir -p "$out"
"$build/BrantokeCmd" -s demo.set -i "$root/data/samples/*.jpg" -o "$out"
echo
echo "The processed pictures are in $out"
