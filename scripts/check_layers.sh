#!/bin/sh
# Imports run downward only: the ground floor, the core, the codec support and
# the watermark library never reach into the I/O component or the view, and
# the I/O component reaches the view only through its registration.
cd "$(dirname "$0")/.." || exit 2
bad=0
check() {
  hits=$(grep -rln "#include \"$2/" $1 2>/dev/null)
  if [ -n "$hits" ]; then
    echo "files of $1 include $2:"; echo "$hits"; bad=1
  fi
}
for low in platform imaging/core imaging/codec_support watermark unicode; do
  check "$low" imaging/io
  check "$low" imaging/view
  check "$low" imaging/raw
  check "$low" batch
done
check imaging/io imaging/view
check imaging/io imaging/raw
check imaging/io batch
# The program reaches formats through the library, which registers its own
# filters and codecs.
for top in batch programs; do
  check "$top" imaging/io/formats
  check "$top" imaging/io/codecs
  check "$top" imaging/codec_support
done
[ $bad -eq 0 ] && echo "imports run downward"
exit $bad
