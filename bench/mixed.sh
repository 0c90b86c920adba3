#!/usr/bin/env bash
# Mixed benchmark, three figures in one run:
#  1. reading the headers of 1,000 Ogg files (Vorbis, Opus, FLAC) the way "Start Joining" does
#     before it touches anything (goal: well under 1 s);
#  2. 200 files in four formats: our "Start Joining" (the parallel re-encode and the join)
#     against one hand-written ffmpeg command re-encoding them through the concat filter to the
#     same rate, channels and quality (goal: ratio at most 1.0);
#  3. 200 compatible files of about 1 MB: our stream copy against the bare concat-demuxer
#     command on the same list (goal: ratio at most 1.10).
#   bench/mixed.sh [BUILD_DIR]       (needs hyperfine: scripts/install-deps --bench)
# PROBE_RUNS, MIXED_RUNS and COPY_RUNS set how many runs each median is taken over.
set -euo pipefail
source "$(dirname "$0")/common.sh"
probe_runs=${PROBE_RUNS:-7}
mixed_runs=${MIXED_RUNS:-3}
copy_runs=${COPY_RUNS:-5}
files=200
cd "$work"

encode() { ffmpeg -nostdin -loglevel error "$@"; }

# Runs join_bench on a folder: its line in `line`, its engine_ms in `ms`; stops the script when
# the join failed.
our_join() {
    if ! line=$("$build/bench/join_bench" "$1" "$2"); then
        echo "our join of $1 failed: $line" >&2
        exit 1
    fi
    ms=$(sed -n 's/.*engine_ms=\([0-9]*\).*/\1/p' <<<"$line")
}

# --- Four formats, a few seconds each, made once and then copied. ------------------------------
mkdir -p src
encode -f lavfi -i "sine=f=440:d=3:r=44100" -ac 2 -c:a libvorbis -q:a 3 src/0.ogg
encode -f lavfi -i "anoisesrc=d=3:c=pink:r=22050:a=0.3" -ac 1 -c:a libvorbis -q:a 6 src/1.ogg
encode -f lavfi -i "sine=f=660:d=3:r=48000" -ac 2 -c:a libopus -b:a 96k src/2.ogg
encode -f lavfi -i "anoisesrc=d=3:c=brown:r=48000:a=0.3" -ac 1 -c:a flac src/3.ogg
formats="libvorbis q3 44.1 kHz stereo, libvorbis q6 22.05 kHz mono, libopus 48 kHz stereo,"
formats+=" flac 48 kHz mono"

# --- 1. Headers of 1,000 files. -----------------------------------------------------------------
mkdir -p probe
for i in $(seq 0 999); do cp "src/$((i % 4)).ogg" "probe/$(printf 'file%04d' "$i").ogg"; done
probe_ms=()
for _ in $(seq "$probe_runs"); do
    if ! line=$("$build/bench/probe_bench" probe); then
        echo "probe_bench failed: $line" >&2
        exit 1
    fi
    probe_ms+=("$(sed -n 's/.*probe_ms=\([0-9.]*\).*/\1/p' <<<"$line")")
    probe_ok=$(sed -n 's/.*ok=\([0-9]*\).*/\1/p' <<<"$line")
    probe_files=$(sed -n 's/.*files=\([0-9]*\).*/\1/p' <<<"$line")
done

# --- 2. 200 mixed files: our re-encode and join, then one command with the concat filter. -------
mkdir -p mixed out
for i in $(seq 0 $((files - 1))); do cp "src/$((i % 4)).ogg" "mixed/$(printf 'mix%03d' "$i").ogg"; done

# Writes the one-command version for the first $1 mixed files into filter.sh.
write_filter_command() {
    local n=$1 graph="" chain="" i
    local -a inputs=()
    for i in $(seq 0 $((n - 1))); do
        inputs+=(-i "mixed/$(printf 'mix%03d' "$i").ogg")
        graph+="[$i:a]aresample=$rate,aformat=channel_layouts=$layout[a$i];"
        chain+="[a$i]"
    done
    graph+="${chain}concat=n=$n:v=0:a=1[out]"
    printf 'exec ffmpeg -nostdin -hide_banner -loglevel error' >filter.sh
    printf ' %q' "${inputs[@]}" -filter_complex "$graph" -map "[out]" -c:a libvorbis \
        -q:a "$quality" -y out/filter.ogg >>filter.sh
    echo >>filter.sh
}

# The same command cut to 1 s of output: enough to see whether it takes $1 inputs.
filter_works() {
    write_filter_command "$1"
    sed 's|-y out/filter.ogg$|-t 1 -y out/filter.ogg|' filter.sh | bash 2>"${2:-/dev/null}"
}

# Our first run also gives the target: it is read from the re-encode question.
our_join mixed out
mixed_ms=("$ms")
target=$(sed -n 's/.*one Vorbis file (\([0-9]*\) Hz \([^,]*\), Vorbis quality \([0-9]*\)).*/\1 \2 \3/p' \
    <<<"$line")
if [[ -z "$target" ]]; then
    echo "no re-encode question in: $line" >&2
    exit 1
fi
read -r rate layout quality <<<"${target/ channels/c}" # "3 channels" is "3c" to aformat

# The most inputs the filter command takes (open files and the like).
count=$files
filter_failure=""
if ! filter_works "$count" filter.err; then
    filter_failure=$(head -1 filter.err)
    low=2 high=$count
    while ((high - low > 1)); do
        mid=$(((low + high) / 2))
        if filter_works "$mid"; then
            low=$mid
        else
            high=$mid
        fi
    done
    count=$low
    mkdir -p mixed_part
    for i in $(seq 0 $((count - 1))); do cp "mixed/$(printf 'mix%03d' "$i").ogg" mixed_part/; done
    mixed_ms=()
fi
write_filter_command "$count"
ours_folder=mixed
if ((count < files)); then
    ours_folder=mixed_part
fi
while ((${#mixed_ms[@]} < mixed_runs)); do
    our_join "$ours_folder" out
    mixed_ms+=("$ms")
done
hyperfine --style none --runs "$mixed_runs" --export-json filter.json "bash $work/filter.sh" \
    >/dev/null
# What one ffmpeg process costs before it does any work (why the re-encode runs few large jobs).
hyperfine --style none -N --runs 30 --warmup 3 --export-json startup.json "ffmpeg -version" \
    >/dev/null

# --- 3. 200 compatible files of about 1 MB: stream copy against the bare command. ---------------
mkdir -p same bare
encode -f lavfi -i "anoisesrc=d=105:c=pink:r=44100:a=0.3" -ac 2 -c:a libvorbis -q:a 3 one.ogg
for i in $(seq -w 1 "$files"); do cp one.ogg "same/track$i.ogg"; done
bytes=$(du -cb same/*.ogg | tail -1 | cut -f1)
: >list.txt
for f in "$work"/same/*.ogg; do printf "file '%s'\r\n" "$f" >>list.txt; done
copy_ms=()
for _ in $(seq "$copy_runs"); do
    our_join same out
    copy_ms+=("$ms")
done
hyperfine --style none --runs "$copy_runs" --warmup 1 --export-json bare.json \
    "ffmpeg -nostdin -hide_banner -loglevel error -f concat -safe 0 -i $work/list.txt -c copy -f ogg -y $work/bare/joined.ogg" \
    >/dev/null

export probe_ok probe_files formats count files rate layout quality filter_failure bytes
PROBE_MS="${probe_ms[*]}" MIXED_MS="${mixed_ms[*]}" COPY_MS="${copy_ms[*]}" CORES=$(nproc) \
    python3 - "$work" <<'PY'
import json, os, statistics, sys
work, env = sys.argv[1], os.environ
def timed(name):
    return statistics.median(json.load(open(f"{work}/{name}.json"))["results"][0]["times"]) * 1000
probe = [float(x) for x in env["PROBE_MS"].split()]
mixed = [int(x) for x in env["MIXED_MS"].split()]
copy = [int(x) for x in env["COPY_MS"].split()]
count, files, cores = int(env["count"]), int(env["files"]), int(env["CORES"])
filt, startup, bare = timed("filter"), timed("startup"), timed("bare")
ours_mixed, ours_copy = statistics.median(mixed), statistics.median(copy)
rate, layout, quality = env["rate"], env["layout"], env["quality"]
print(f"1. Headers of {env['probe_files']} files ({env['formats']}; 4 distinct files, copied)")
print(f"   probe_bench, ProbeAll (median of {len(probe)}):     {statistics.median(probe):8.1f} ms"
      f"  (min {min(probe):.1f}, max {max(probe):.1f}; ok {env['probe_ok']} of"
      f" {env['probe_files']}; goal well under 1000 ms)")
print(f"2. {count} mixed files, 3 s each, cycling: {env['formats']}")
if count < files:
    print(f"   the filter command fails with {files} inputs ({env['filter_failure']});"
          f" {count} is the most that works, so both sides use {count}")
print(f"   target, read from our re-encode question: {rate} Hz {layout}, Vorbis quality {quality}")
print(f"   filter command: [i:a]aresample={rate},aformat=channel_layouts={layout}[ai];..."
      f"concat=n={count}:v=0:a=1, -c:a libvorbis -q:a {quality}")
print(f"   our join, re-encode + concat (median of {len(mixed)}):      {ours_mixed:8.1f} ms")
print(f"   one ffmpeg command, concat filter (median of {len(mixed)}): {filt:8.1f} ms")
print(f"   ratio ours / filter:                               {ours_mixed / filt:8.3f}"
      "  (goal <= 1.0)")
print(f"   ffmpeg start-up alone (ffmpeg -version, median):   {startup:8.1f} ms"
      f"  (what one ffmpeg per file would cost: x {count} / {cores} cores = {startup * count / cores:.0f} ms)")
print(f"3. {files} compatible files, {int(env['bytes']) / 1e6:.1f} MB"
      " (one libvorbis q3 44.1 kHz stereo file of 105 s, copied)")
print(f"   our stream copy (median of {len(copy)}):                    {ours_copy:8.1f} ms")
print(f"   bare concat demuxer (median of {len(copy)}):                {bare:8.1f} ms")
print(f"   ratio ours / bare:                                 {ours_copy / bare:8.3f}"
      "  (goal <= 1.10)")
PY
echo "(the whole script ran for ${SECONDS} s)"
