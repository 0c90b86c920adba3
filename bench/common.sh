# shellcheck shell=bash
# Sourced by the benchmark scripts: where things are, a scratch folder that goes away, and the
# helpers the scripts share.
#   root: the repository; build: the build folder (first argument, default build/);
#   work: a fresh folder, removed on exit, which also holds Qt's runtime folder.
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"

# Stops the script, naming what to do, when a tool it needs is missing.
need_tools() {
    local tool
    for tool in "$@"; do
        if ! command -v "$tool" >/dev/null; then
            echo "$(basename "$0"): '$tool' is missing: run scripts/install-deps --bench" \
                "and make build" >&2
            exit 1
        fi
    done
}

# ffmpeg making test files: quiet, never asking.
encode() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }

# Writes paths one per line, the way `quorvane-join -@ LIST` reads them: LIST PATH...
write_list() {
    local list=$1
    shift
    printf '%s\n' "$@" >"$list"
}

# Writes the same paths as an input list for ffmpeg's concat demuxer: LIST PATH...
write_concat_list() {
    local list=$1 path
    shift
    : >"$list"
    for path in "$@"; do
        printf "file '%s'\n" "${path//\'/\'\\\'\'}" >>"$list"
    done
}

# Times shell commands with hyperfine, one warm-up run each, and keeps the figures in
# $work/NAME.json for median_ms: NAME RUNS COMMAND... Every run starts after `sync`, so that
# the writing a run leaves to the system (hundreds of megabytes here) does not land on the next.
# Stops the script, showing hyperfine's complaint, when a command fails.
time_commands() {
    local name=$1 runs=$2
    shift 2
    if ! hyperfine --style none --warmup 1 --runs "$runs" --prepare sync \
        --export-json "$work/$name.json" \
        "$@" >/dev/null 2>"$work/$name.log"; then
        cat "$work/$name.log" >&2
        exit 1
    fi
}

# A command's median, minimum and maximum in milliseconds and its number of runs, from
# time_commands NAME: NAME [INDEX] (the command's place on that line, from 0).
median_ms() {
    python3 - "$work/$1.json" "${2:-0}" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"][int(sys.argv[2])]
print(f"{r['median'] * 1000:.1f} {r['min'] * 1000:.1f} {r['max'] * 1000:.1f} {len(r['times'])}")
PY
}

# One printed figure from median_ms: LABEL NAME [INDEX]. Leaves the median in `last_ms`.
print_time() {
    local median low high runs
    read -r median low high runs < <(median_ms "$2" "${3:-0}")
    printf '  %-46s %9.1f ms  (median of %d, %.1f to %.1f)\n' "$1" "$median" "$runs" "$low" \
        "$high"
    last_ms=$median
}

# A divided by B, two places.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# The peak memory of a command, in kB, from GNU time: COMMAND...
# Stops the script, showing the command's complaint, when it fails.
peak_kb() {
    if ! /usr/bin/time -v -o "$work/peak.txt" "$@" >/dev/null 2>"$work/peak.err"; then
        cat "$work/peak.err" >&2
        exit 1
    fi
    sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/peak.txt"
}

# The length of an audio file in seconds, as ffprobe reads it.
seconds_of() {
    ffprobe -v error -show_entries format=duration -of default=noprint_wrappers=1:nokey=1 "$1"
}
