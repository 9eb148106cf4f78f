#!/bin/sh
# Runs the built program; with bundled settings and samples it processes them.
set -e
build="$1"
exec "$build/BrantokeCmd"
