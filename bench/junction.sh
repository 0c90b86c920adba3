#!/usr/bin/env bash
# Junction benchmark: what reading a join back costs per junction. For each codec, 1,000 copies
# of one 1 s file are joined by copy with `quorvane-join -o out.ogg -@ LIST`, and timed:
#  1. the whole join (hyperfine), and, when BEFORE_BUILD_DIR names another build, the same join
#     with its quorvane-join: the difference over 999 junctions is what the check gained or lost
#     per junction;
#  2. the read-back alone, per junction: the time from quorvane-join --verbose saying
#     "checking the new file" to it saying "checked:" (every page, then every junction).
#   bench/junction.sh [BUILD_DIR] [BEFORE_BUILD_DIR]   (needs hyperfine: install-deps --bench)
# RUNS sets how many timed runs each median is taken over (default 5, after one warm-up).
set -euo pipefail
source "$(dirname "$0")/common.sh"
runs=${RUNS:-5}
build=$(cd "$build" && pwd)
before=${2:+$(cd "$2" && pwd)}
join=$build/quorvane-join
need_tools hyperfine ffmpeg python3 "$join"
if [[ -n "$before" ]]; then
    need_tools "$before/quorvane-join"
fi
cd "$work"

# The median time of the read-back stage, in ms: BINARY LIST RUNS.
stage_ms() {
    python3 - "$@" <<'PY'
import statistics, subprocess, sys, time
binary, listed, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
times = []
for run in range(runs + 1):  # the first is a warm-up
    start = None
    p = subprocess.Popen([binary, "-v", "-o", "stage.ogg", "-@", listed],
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    for line in p.stderr:
        if "checking the new file" in line:
            start = time.monotonic()
        elif line.startswith("quorvane-join: checked:") and start is not None:
            if run > 0:
                times.append((time.monotonic() - start) * 1000)
    if p.wait() != 0 or len(times) != run:
        sys.exit(f"{binary} did not join {listed}")
print(f"{statistics.median(times):.1f}")
PY
}

per_junction() { awk -v ms="$1" 'BEGIN { printf "%.3f", ms / 999 }'; }

echo "1,000 inputs of 1 s joined by copy: 999 junctions"
for codec in vorbis opus flac speex; do
    case $codec in
    vorbis) encode -f lavfi -i "sine=f=440:d=1:r=44100" -ac 2 -c:a libvorbis -q:a 3 one.ogg ;;
    opus) encode -f lavfi -i "sine=f=440:d=1:r=48000" -ac 2 -c:a libopus -b:a 96k one.ogg ;;
    flac) encode -f lavfi -i "sine=f=440:d=1:r=44100" -ac 2 -c:a flac one.ogg ;;
    speex) encode -f lavfi -i "sine=f=440:d=1:r=16000" -ac 1 -c:a libspeex one.ogg ;;
    esac
    rm -rf inputs && mkdir inputs
    for i in $(seq -w 1 1000); do cp one.ogg "inputs/$i.ogg"; done
    write_list list.txt "$work"/inputs/*.ogg
    plan=$("$join" --plan -o "$work/plan.ogg" -@ list.txt)
    if [[ "$plan" != copy:* ]]; then
        echo "quorvane-join would not copy these inputs: ${plan%%$'\n'*}" >&2
        exit 1
    fi

    commands=("$join -o $work/after.ogg -@ $work/list.txt")
    if [[ -n "$before" ]]; then
        commands+=("$before/quorvane-join -o $work/before.ogg -@ $work/list.txt")
    fi
    time_commands "$codec" "$runs" "${commands[@]}"
    echo "$codec:"
    print_time "whole join, this build" "$codec" 0
    after_ms=$last_ms
    if [[ -n "$before" ]]; then
        print_time "whole join, before" "$codec" 1
        printf '  %-46s %9s ms\n' "gained per junction, (before - this) / 999" \
            "$(per_junction "$(awk -v a="$last_ms" -v b="$after_ms" 'BEGIN { print a - b }')")"
    fi
    stage=$(stage_ms "$join" list.txt "$runs")
    printf '  %-46s %9.1f ms  (%s ms a junction)\n' "read-back, this build" "$stage" \
        "$(per_junction "$stage")"
    if [[ -n "$before" ]]; then
        stage=$(stage_ms "$before/quorvane-join" list.txt "$runs")
        printf '  %-46s %9.1f ms  (%s ms a junction)\n' "read-back, before" "$stage" \
            "$(per_junction "$stage")"
    fi
    rm -f after.ogg before.ogg stage.ogg
done
