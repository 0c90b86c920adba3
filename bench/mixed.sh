#!/usr/bin/env bash
# Mixed benchmark for inputs that differ, which quorvane-join decodes and encodes once.
#  1. reading 1,000 files (Vorbis at two rates and channel counts, Opus, FLAC):
#     `quorvane-join --plan`, which reads every input and touches nothing (goal: well under 1 s);
#  2. 200 such files of 3 s: `quorvane-join --yes -o out.ogg -@ LIST` against one hand-written
#     ffmpeg command re-encoding them through the concat filter into the same target
#     (goal: ratio at most 1.0), and against the encoder alone: ffmpeg encoding the same audio,
#     already decoded into a raw file, into the same target (goal: at most 1.1 x).
#   bench/mixed.sh [BUILD_DIR]       (after make build and scripts/install-deps --bench)
# PROBE_RUNS and MIXED_RUNS set how many timed runs each median is taken over (default 5 and 3,
# after one warm-up).
set -euo pipefail
source "$(dirname "$0")/common.sh"
probe_runs=${PROBE_RUNS:-5}
mixed_runs=${MIXED_RUNS:-3}
join=$build/quorvane-join
need_tools hyperfine ffmpeg ffprobe python3 "$join"
cd "$work"

mkdir -p src probe mixed
encode -f lavfi -i "sine=f=440:d=3:r=44100" -ac 2 -c:a libvorbis -q:a 3 src/0.ogg
encode -f lavfi -i "anoisesrc=d=3:c=pink:r=22050:a=0.3" -ac 1 -c:a libvorbis -q:a 6 src/1.ogg
encode -f lavfi -i "sine=f=660:d=3:r=48000" -ac 2 -c:a libopus -b:a 96k src/2.ogg
encode -f lavfi -i "anoisesrc=d=3:c=brown:r=48000:a=0.3" -ac 1 -c:a flac src/3.ogg
formats="Vorbis q3 44.1 kHz stereo, Vorbis q6 22.05 kHz mono, Opus 48 kHz stereo, FLAC 48 kHz mono"

# --- 1. Reading 1,000 files. --------------------------------------------------------------------
for i in $(seq 0 999); do cp "src/$((i % 4)).ogg" "probe/$(printf 'file%04d' "$i").ogg"; done
write_list probe.txt "$work"/probe/*.ogg
write_list two.txt "$work"/probe/file000{0,1}.ogg
time_commands probe "$probe_runs" \
    "$join --plan -o $work/plan.ogg -@ $work/probe.txt > /dev/null" \
    "$join --plan -o $work/plan.ogg -@ $work/two.txt > /dev/null"

# --- 2. 200 files: quorvane-join against the concat filter. ------------------------------------
for i in $(seq 0 199); do cp "src/$((i % 4)).ogg" "mixed/$(printf 'mix%03d' "$i").ogg"; done
mixed_files=("$work"/mixed/*.ogg)
write_list mixed.txt "${mixed_files[@]}"

# The target is what quorvane-join would encode into, e.g.
# "re-encode into 48000 Hz stereo, Vorbis quality 6".
plan=$("$join" --plan -o "$work/plan.ogg" -@ mixed.txt)
plan=${plan%%$'\n'*}
if [[ ! "$plan" =~ ^re-encode\ into\ ([0-9]+)\ Hz\ (.+),\ Vorbis\ quality\ ([0-9]+)$ ]]; then
    echo "not a Vorbis re-encode, which the filter command is written for: $plan" >&2
    exit 1
fi
rate=${BASH_REMATCH[1]}
layout=${BASH_REMATCH[2]/ channels/c} # "3 channels" is "3c" to aformat
quality=${BASH_REMATCH[3]}

# Every input resampled and given the target's channels, then concatenated and encoded once.
inputs=()
graph=""
chain=""
for i in "${!mixed_files[@]}"; do
    inputs+=(-i "${mixed_files[$i]}")
    graph+="[$i:a]aresample=$rate,aformat=sample_rates=$rate:channel_layouts=${layout}[a$i];"
    chain+="[a$i]"
done
graph+="${chain}concat=n=${#mixed_files[@]}:v=0:a=1[out]"
{
    printf 'exec ffmpeg -nostdin -hide_banner -loglevel error'
    printf ' %q' "${inputs[@]}" -filter_complex "$graph" -map "[out]" -c:a libvorbis \
        -q:a "$quality" -y "$work/filter.ogg"
    echo
} >filter.sh

# The physical floor: the encoder alone, on the same audio decoded beforehand (not timed).
bash filter.sh
ffmpeg -nostdin -hide_banner -loglevel error -i filter.ogg -f f32le -ar "$rate" -y pcm.raw
channels=$(ffprobe -v error -select_streams a:0 -show_entries stream=channels -of csv=p=0 \
    filter.ogg)

time_commands mixed "$mixed_runs" \
    "$join --yes -o $work/ours.ogg -@ $work/mixed.txt" \
    "bash $work/filter.sh" \
    "ffmpeg -nostdin -hide_banner -loglevel error -f f32le -ar $rate -ac $channels -i $work/pcm.raw -map_metadata -1 -c:a libvorbis -q:a $quality -f ogg -y $work/alone.ogg"

echo "1. reading 1,000 files, 3 s each, cycling: $formats"
print_time "quorvane-join --plan, 1,000 files" probe 0
thousand=$last_ms
print_time "quorvane-join --plan, 2 files" probe 1
printf '  per file, beyond the 2-file run: %.2f ms  (goal for the 1,000: well under 1000 ms)\n' \
    "$(awk -v a="$thousand" -v b="$last_ms" 'BEGIN { print (a - b) / 998 }')"
echo "2. 200 mixed files, the same four formats cycling, 600 s of audio"
echo "  target from quorvane-join --plan: ${plan#re-encode into }"
echo "  ffmpeg command: 200 x -i, [i:a]aresample=$rate,aformat=...:channel_layouts=${layout}[ai];" \
    "...concat=n=200:v=0:a=1, -c:a libvorbis -q:a $quality"
print_time "quorvane-join --yes -o out.ogg -@ LIST" mixed 0
ours=$last_ms
print_time "ffmpeg, concat filter" mixed 1
echo "  quorvane-join / ffmpeg: $(ratio "$ours" "$last_ms")  (goal: at most 1.0)"
print_time "the encoder alone, from decoded audio" mixed 2
echo "  quorvane-join / encoder alone: $(ratio "$ours" "$last_ms")  (goal: at most 1.1)"
printf '  lengths: quorvane-join %.3f s, ffmpeg %.3f s\n' "$(seconds_of ours.ogg)" \
    "$(seconds_of filter.ogg)"
