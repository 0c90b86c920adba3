#!/usr/bin/env bash
# Join benchmark for compatible inputs, which quorvane-join splices without re-encoding.
#  1. 200 Ogg Vorbis files of about 1 MB: `quorvane-join -o out.ogg -@ LIST` against `cat` of
#     the same bytes (goal: at most 1.5 x cat) and ffmpeg's concat demuxer copying the list;
#  2. 1,000 files of 0.5 s: the same join against ffmpeg's copy (goal: at least 3 x faster);
#  3. 20,000 files of 0.5 s through -@: time and peak memory (goal: under 64 MiB), beside 2,000
#     (the time grows with the inputs in proportion: the time per input is printed for both).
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
echo "  quorvane-join / cat:    $(ratio "$ours" "$cat_ms")  (goal: at most 1.5)"
echo "  ffmpeg / quorvane-join: $(ratio "$ffmpeg_ms" "$ours")"
printf '  lengths: quorvane-join %.3f s, ffmpeg %.3f s (200 x %.3f s = %.3f s)\n' \
    "$(seconds_of ours.ogg)" "$(seconds_of ffmpeg.ogg)" "$(seconds_of one.ogg)" \
    "$(awk -v s="$(seconds_of one.ogg)" 'BEGIN { print 200 * s }')"
rm -f ours.ogg ffmpeg.ogg cat.bin

# Short files: what grows with the number of inputs, not with their size.
encode -f lavfi -i "sine=f=440:d=0.5:r=44100" -ac 2 -c:a libvorbis -q:a 3 short.ogg
for i in $(seq -w 1 20000); do cp short.ogg "small/track$i.ogg"; done
smalls=("$work"/small/*.ogg)
write_list thousand.txt "${smalls[@]:0:1000}"
write_concat_list thousand.ffconcat "${smalls[@]:0:1000}"
write_list two-thousand.txt "${smalls[@]:0:2000}"
write_list all.txt "${smalls[@]}"

time_commands short "$runs" \
    "$join -o $work/ours.ogg -@ $work/thousand.txt" \
    "ffmpeg -nostdin -loglevel error -f concat -safe 0 -i $work/thousand.ffconcat -c copy -y $work/ffmpeg.ogg" \
    "$join --plan -o $work/ours.ogg -@ $work/thousand.txt"
echo "2. 1,000 compatible files of 0.5 s"
print_time "quorvane-join -o out.ogg -@ LIST" short 0
ours=$last_ms
print_time "ffmpeg -f concat -safe 0 -i LIST -c copy" short 1
ffmpeg_ms=$last_ms
print_time "quorvane-join --plan (reading the inputs only)" short 2
echo "  ffmpeg / quorvane-join: $(ratio "$ffmpeg_ms" "$ours")  (goal: at least 3)"
printf '  lengths: quorvane-join %.3f s, ffmpeg %.3f s\n' "$(seconds_of ours.ogg)" \
    "$(seconds_of ffmpeg.ogg)"
rm -f ours.ogg ffmpeg.ogg

# Peak memory and time, once each: /usr/bin/time -v gives both.
measure() {
    peak_kb "$@" >/dev/null
    sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/peak.txt" |
        awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; printf "%.0f", s * 1000 }'
    echo " $(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/peak.txt")"
}
read -r many_ms many_kb < <(measure "$join" -o "$work/many.ogg" -@ all.txt)
read -r some_ms some_kb < <(measure "$join" -o "$work/some.ogg" -@ two-thousand.txt)
echo "3. many inputs of 0.5 s through -@ (/usr/bin/time -v: wall clock, maximum resident set)"
printf '  %-20s %9.0f ms  %6.2f ms per input  %7.1f MiB  (goal: under 64 MiB)\n' \
    "20,000 inputs" "$many_ms" "$(ratio "$many_ms" 20000)" "$(ratio "$many_kb" 1024)"
printf '  %-20s %9.0f ms  %6.2f ms per input  %7.1f MiB\n' \
    "2,000 inputs" "$some_ms" "$(ratio "$some_ms" 2000)" "$(ratio "$some_kb" 1024)"
printf '  length of the 20,000-input join: %.3f s (20,000 x %.3f s = %.1f s)\n' \
    "$(seconds_of many.ogg)" "$(seconds_of short.ogg)" \
    "$(awk -v s="$(seconds_of short.ogg)" 'BEGIN { print 20000 * s }')"
