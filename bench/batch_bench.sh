#!/bin/sh
# Batch throughput against ImageMagick and against the codec floor on the
# same 40 photo-like 12-megapixel JPEG pictures: resize to fit 1600 x 1200
# with the Lanczos filter, JPEG quality 85, one thread. The codec floor is
# djpeg of every source plus cjpeg of every output, as separate processes.
# Prints the times, peak memory and each ratio, then the batch's time with
# the demo's text watermark on.
#   bench/batch_bench.sh [build-dir] [count]
set -e
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build/release}" && pwd)"
count="${2:-40}"
# Timings on a shared machine wander: each command but ImageMagick's runs
# three times and its best run counts.
runs=3
work="${TMPDIR:-/tmp}/brantoke-batch-bench"
magick=/usr/bin/mogrify
[ -x "$magick" ] || { echo "ImageMagick's mogrify is needed (apt-get install imagemagick)"; exit 1; }

mkdir -p "$work/src" "$work/out" "$work/magick"
if [ "$(ls "$work/src" | wc -l)" -ne "$count" ]; then
  rm -f "$work/src"/*
  /usr/bin/python3 - "$work/src" "$count" <<'PY'
import sys, random
from PIL import Image, ImageDraw, ImageFilter
folder, count = sys.argv[1], int(sys.argv[2])
for i in range(count):
    rnd = random.Random(i)
    w, h = (4000, 3000) if i % 3 else (3000, 4000)
    img = Image.linear_gradient("L").resize((w, h)).convert("RGB")
    d = ImageDraw.Draw(img)
    for _ in range(60):
        x, y, r = rnd.randrange(w), rnd.randrange(h), rnd.randrange(40, 400)
        d.ellipse((x - r, y - r, x + r, y + r), fill=(rnd.randrange(256), rnd.randrange(256), rnd.randrange(256)))
    img = img.filter(ImageFilter.GaussianBlur(3))
    noise = Image.effect_noise((w, h), 30).convert("RGB")
    Image.blend(img, noise, 0.08).save(f"{folder}/photo{i:02d}.jpg", quality=90)
PY
fi

mkdir -p "$build/Data"
cat > "$build/Data/bench.set" <<'SET'
[Setup]
Filter=5
KeepDateTime=0
OutputFormat=0
JPEGQuality=85
ChangeCase=2
ResizeChecked=1
RsMode=1
RsType=3
RsWidth=1600
RsHeight=1200
WatermarkChecked=0
SET
sed -e 's/^WatermarkChecked=0/WatermarkChecked=1/' "$build/Data/bench.set" > "$build/Data/bench-wm.set"
grep -E '^(WmType|WmText|WmPosit|WmTrans|FontName|FontColor|FontSize|FontStyle)=' "$root/data/settings/demo.set" >> "$build/Data/bench-wm.set"

measure() {  # label, command...: prints seconds and peak KiB, the best of $runs runs
  label="$1"; shift
  best=""
  for i in $(seq "$runs"); do
    /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" > /dev/null
    t=$(cut -d' ' -f1 "$work/time.txt"); k=$(cut -d' ' -f2 "$work/time.txt")
    if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; peak=$k; fi
  done
  echo "$label $best $peak"
}

rm -f "$work/out"/*
b=$(measure batch "$build/BrantokeCmd" -s bench.set -i "$work/src/*.jpg" -o "$work/out")
rm -f "$work/magick"/*
cp "$work/src"/*.jpg "$work/magick/"
runs=1
m=$(measure magick "$magick" -limit thread 1 -filter Lanczos -resize 1600x1200 -quality 85 "$work/magick"/*.jpg)
runs=3
rm -f "$work/out"/*
w=$(measure watermark "$build/BrantokeCmd" -s bench-wm.set -i "$work/src/*.jpg" -o "$work/out")

# The codec floor: the outputs' pixels are prepared first, so only decoding
# the sources and encoding the outputs is timed.
floor=none
if command -v djpeg > /dev/null && command -v cjpeg > /dev/null; then
  mkdir -p "$work/ppm"
  rm -f "$work/ppm"/*
  for f in "$work/out"/*; do djpeg -outfile "$work/ppm/$(basename "$f").ppm" "$f"; done
  cat > "$work/floor.sh" <<FLOOR
for f in "$work/src"/*.jpg; do djpeg -outfile /dev/null "\$f"; done
for f in "$work/ppm"/*.ppm; do cjpeg -quality 85 -outfile /dev/null "\$f"; done
FLOOR
  floor=$(measure floor sh "$work/floor.sh")
fi

echo "$b" "$m" "$w" "$floor" | awk -v decoded=$((4000 * 3000 * 3 / 1024)) '{
  printf "batch:       %6.2f s, peak %7.1f MiB (target <= 20 MB)\n", $2, $3 / 1024
  printf "ImageMagick: %6.2f s, peak %7.1f MiB\n", $5, $6 / 1024
  printf "ratio:       %6.2f (target <= 0.5); peak / decoded picture %.2f (target <= 2)\n", $2 / $5, $3 / decoded
  if ($10 != "none") printf "codec floor: %6.2f s; batch / floor %.2f (target <= 1.05)\n", $11, $2 / $11
  printf "batch with text watermark: %6.2f s, peak %7.1f MiB; adds %.1f %% (target <= 5 %%)\n", $8, $9 / 1024, ($8 / $2 - 1) * 100
}'

# At scale: eight processes over eight folders (a large job shared out by
# hand), against the codec floor run the same way. Each folder holds the
# same sources, so both sides do eight times the work above at once.
procs=8
for i in $(seq "$procs"); do
  mkdir -p "$work/shard$i/src" "$work/shard$i/out"
  for f in "$work/src"/*.jpg; do ln -f "$f" "$work/shard$i/src/" 2>/dev/null || cp "$f" "$work/shard$i/src/"; done
done
cat > "$work/shards.sh" <<SHARDS
for i in \$(seq $procs); do
  "$build/BrantokeCmd" -s bench.set -i "$work/shard\$i/src/*.jpg" -o "$work/shard\$i/out" > /dev/null &
done
wait
SHARDS
s=$(measure shards sh "$work/shards.sh")
if [ "$floor" != none ]; then
  cat > "$work/floor-shards.sh" <<FSHARDS
for i in \$(seq $procs); do sh "$work/floor.sh" & done
wait
FSHARDS
  fs=$(measure floorshards sh "$work/floor-shards.sh")
  echo "$s" "$fs" | awk -v n=$procs '{
    printf "%d processes:  %6.2f s against the floor run the same way %6.2f s: %.2f (target <= 1.1)\n", n, $2, $5, $2 / $5
  }'
fi
