#!/usr/bin/env bash
# Join benchmark: 200 compatible Ogg Vorbis files of about 1 MB each.
# Prints the ffmpeg phase of our "Start Joining", the bare ffmpeg command on the same list,
# their ratio (goal: at most 1.10), and `cat` of the same bytes as the physical floor.
#   bench/join.sh [BUILD_DIR]        (needs hyperfine: scripts/install-deps --bench)
set -euo pipefail
source "$(dirname "$0")/common.sh"
runs=${RUNS:-7}

mkdir -p "$work/in" "$work/out" "$work/bare"
# One file of about 1 MB, copied: identical encoder settings, so the join is a stream copy.
ffmpeg -nostdin -loglevel error -f lavfi -i "anoisesrc=d=105:c=pink:r=44100:a=0.3" \
    -ac 2 -c:a libvorbis -q:a 3 "$work/one.ogg"
for i in $(seq -w 1 200); do cp "$work/one.ogg" "$work/in/track$i.ogg"; done
bytes=$(du -cb "$work"/in/*.ogg | tail -1 | cut -f1)
: > "$work/list.txt"
for f in "$work"/in/*.ogg; do printf "file '%s'\r\n" "$f" >> "$work/list.txt"; done

ours=()
for _ in $(seq "$runs"); do
    line=$("$build/bench/join_bench" "$work/in" "$work/out")
    ours+=("$(sed -n 's/.*engine_ms=\([0-9]*\).*/\1/p' <<<"$line")")
done

hyperfine --style none --runs "$runs" --warmup 1 --export-json "$work/bare.json" \
    "ffmpeg -nostdin -hide_banner -loglevel error -f concat -safe 0 -i $work/list.txt -acodec libvorbis -c copy -f ogg -y $work/bare/joined.ogg" \
    >/dev/null
hyperfine --style none --runs "$runs" --warmup 1 --export-json "$work/cat.json" \
    "cat $work/in/*.ogg > $work/bare/cat.bin" >/dev/null

python3 - "$work" "$bytes" "${ours[@]}" <<'PY'
import json, statistics, sys
work, size, ours = sys.argv[1], int(sys.argv[2]), [int(x) for x in sys.argv[3:]]
bare = statistics.median(json.load(open(f"{work}/bare.json"))["results"][0]["times"]) * 1000
cat = statistics.median(json.load(open(f"{work}/cat.json"))["results"][0]["times"]) * 1000
mine = statistics.median(ours)
print(f"inputs: 200 files, {size / 1e6:.1f} MB")
print(f"our ffmpeg phase (median of {len(ours)}): {mine:8.1f} ms")
print(f"bare ffmpeg command (median):           {bare:8.1f} ms")
print(f"ratio ours / bare:                      {mine / bare:8.3f}  (goal <= 1.10)")
print(f"cat of the same bytes (median):         {cat:8.1f} ms")
PY
