#!/usr/bin/env bash
# Join benchmark for compatible inputs, which quorvane-join splices without re-encoding.
#  1. 200 Ogg Vorbis files of about 1 MB: `quorvane-join -o out.ogg -@ LIST` against ffmpeg's
#     concat demuxer copying the same list, and against `cat` of the same bytes
#     (goals: at most 2x cat, at least 5x faster than ffmpeg);
#  2. the peak memory of quorvane-join for 2,000 inputs of 1 s (goal: under 64 MB), beside
#     2 inputs and the 200 above.
#   bench/join.sh [BUILD_DIR]        (after make build and scripts/install-deps --bench)
# RUNS sets how many timed runs each median is taken over (default 5, after one warm-up).
set -euo pipefail
source "$(dirname "$0")/common.sh"
runs=${RUNS:-5}
join=$build/quorvane-join
need_tools hyperfine /usr/bin/time ffmpeg ffprobe python3 "$join"
cd "$work"

# One file of about 1 MB, copied: the same encoder settings make them join as they are.
mkdir -p big small
encode -f lavfi -i "anoisesrc=d=105:c=pink:r=44100:a=0.3" -ac 2 -c:a libvorbis -q:a 3 one.ogg
for i in $(seq -w 1 200); do cp one.ogg "big/track$i.ogg"; done
bigs=("$work"/big/*.ogg)
write_list big.txt "${bigs[@]}"
write_concat_list big.ffconcat "${bigs[@]}"
bytes=$(cat "${bigs[@]}" | wc -c)

plan=$("$join" --plan -o "$work/plan.ogg" -@ big.txt)
if [[ "$plan" != copy:* ]]; then
    echo "quorvane-join would not copy these inputs: ${plan%%$'\n'*}" >&2
    exit 1
fi

time_commands join "$runs" \
    "$join -o $work/ours.ogg -@ $work/big.txt" \
    "ffmpeg -nostdin -loglevel error -f concat -safe 0 -i $work/big.ffconcat -c copy -y $work/ffmpeg.ogg" \
    "cat $work/big/*.ogg > $work/cat.bin"

echo "1. 200 compatible files, $(awk -v b="$bytes" 'BEGIN { printf "%.1f", b / 1e6 }') MB" \
    "(one 105 s Vorbis q3 44.1 kHz stereo file, copied)"
print_time "quorvane-join -o out.ogg -@ LIST" join 0
ours=$last_ms
print_time "ffmpeg -f concat -safe 0 -i LIST -c copy" join 1
ffmpeg_ms=$last_ms
print_time "cat of the same bytes" join 2
cat_ms=$last_ms
echo "  quorvane-join / cat:    $(ratio "$ours" "$cat_ms")  (goal: at most 2)"
echo "  ffmpeg / quorvane-join: $(ratio "$ffmpeg_ms" "$ours")  (goal: at least 5)"
printf '  lengths: quorvane-join %.3f s, ffmpeg %.3f s (200 x %.3f s = %.3f s)\n' \
    "$(seconds_of ours.ogg)" "$(seconds_of ffmpeg.ogg)" "$(seconds_of one.ogg)" \
    "$(awk -v s="$(seconds_of one.ogg)" 'BEGIN { print 200 * s }')"
rm -f ours.ogg ffmpeg.ogg cat.bin

# 1 s files: what grows with the number of inputs, not with their size.
encode -f lavfi -i "sine=f=440:d=1:r=44100" -ac 2 -c:a libvorbis -q:a 3 short.ogg
for i in $(seq -w 1 2000); do cp short.ogg "small/track$i.ogg"; done
smalls=("$work"/small/*.ogg)
write_list small.txt "${smalls[@]}"
write_list two.txt "${smalls[@]:0:2}"
many_kb=$(peak_kb "$join" -o "$work/many.ogg" -@ small.txt)
two_kb=$(peak_kb "$join" -o "$work/two.ogg" -@ two.txt)
big_kb=$(peak_kb "$join" -o "$work/big.ogg" -@ big.txt)
echo "2. peak memory of quorvane-join (Maximum resident set size, /usr/bin/time -v)"
printf '  %-46s %9.1f MiB  (goal: under 64 MiB)\n' "2,000 inputs of 1 s" "$(ratio "$many_kb" 1024)"
printf '  %-46s %9.1f MiB\n' "2 inputs of 1 s" "$(ratio "$two_kb" 1024)"
printf '  %-46s %9.1f MiB\n' "the 200 inputs of 1 MB above" "$(ratio "$big_kb" 1024)"
printf '  length of the 2,000-input join: %.3f s\n' "$(seconds_of many.ogg)"
