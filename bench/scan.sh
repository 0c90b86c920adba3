#!/usr/bin/env bash
# Scan benchmark: a tree of 5,000 folders and 50,000 files (half of them .ogg, some hidden,
# some "~" names). Prints the time "Add All" takes to make the folder's intake (the walk and
# the entries, without a window), the time of `find TREE -iname '*.ogg'` on the same warm
# tree, their ratio (goal: at most 2), the peak memory of the program holding the 25,000
# entries, and "Add All" on a chain of 2,000 folders one inside the other, a file in each.
#   bench/scan.sh [BUILD_DIR]        (needs hyperfine: scripts/install-deps --bench)
set -euo pipefail
source "$(dirname "$0")/common.sh"
runs=${RUNS:-5}

python3 - "$work/tree" <<'PY'
import os, sys
top = sys.argv[1]
# 50 folders of 99 subfolders each, plus the 50: 5,000 folders; 10 files in each folder.
n = 0
for a in range(50):
    for b in range(100):
        d = os.path.join(top, f"Artist {a}", f"Album {b}") if b else os.path.join(top, f"Artist {a}")
        os.makedirs(d, exist_ok=True)
        for t in range(10):
            if t < 5:
                name = f"Track {t + 1}.ogg"
                if t == 3 and b % 5 == 0:
                    name = "." + name        # hidden
                elif t == 4 and b % 7 == 0:
                    name = "~" + name        # temporary leftover
            else:
                name = f"notes {t}.txt" if t % 2 else f"cover {t}.jpg"
            open(os.path.join(d, name), "w").close()
            n += 1
print(f"tree: {sum(len(ds) for _, ds, _ in os.walk(top))} folders, {n} files", file=sys.stderr)
PY

expected=$(find "$work/tree" -iname '*.ogg' ! -name '.*' ! -name '~*' | wc -l)
ours=()
"$build/bench/scan_bench" "$work/tree" >/dev/null # warm-up, as find gets
for _ in $(seq "$runs"); do
    line=$("$build/bench/scan_bench" "$work/tree")
    ours+=("$(sed -n 's/.*scan_ms=\([0-9]*\).*/\1/p' <<<"$line")")
    entries=$(sed -n 's/.*entries=\([0-9]*\).*/\1/p' <<<"$line")
done
hyperfine --style none --runs "$runs" --warmup 2 --export-json "$work/find.json" \
    "find $work/tree -iname '*.ogg'" >/dev/null
peak=$(/usr/bin/time -v "$build/bench/scan_bench" "$work/tree" 2>&1 >/dev/null |
    sed -n 's/.*Maximum resident set size (kbytes): //p')
empty=$(/usr/bin/time -v "$build/bench/scan_bench" "$work/runtime" 2>&1 >/dev/null |
    sed -n 's/.*Maximum resident set size (kbytes): //p')

python3 - "$work/chain" <<'PY'
import os, sys
os.makedirs(sys.argv[1])
os.chdir(sys.argv[1])
for _ in range(2000):
    os.mkdir("d")
    os.chdir("d")
    open("t.ogg", "w").close()
PY
"$build/bench/scan_bench" "$work/chain" >/dev/null # warm-up
chain=()
for _ in $(seq "$runs"); do
    line=$("$build/bench/scan_bench" "$work/chain")
    chain+=("$(sed -n 's/.*scan_ms=\([0-9]*\).*/\1/p' <<<"$line")")
    chain_entries=$(sed -n 's/.*entries=\([0-9]*\).*/\1/p' <<<"$line")
done

python3 - "$work" "$entries" "$expected" "$peak" "$empty" "$chain_entries" "${chain[*]}" "${ours[@]}" <<'PY'
import json, statistics, sys
work, entries, expected, peak, empty = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
chain_entries, chain = int(sys.argv[6]), [int(x) for x in sys.argv[7].split()]
ours = [int(x) for x in sys.argv[8:]]
find = statistics.median(json.load(open(f"{work}/find.json"))["results"][0]["times"]) * 1000
mine = statistics.median(ours)
print(f"entries added: {entries} (files a person would expect: {expected})")
print(f"Add All, the folder's intake (median of {len(ours)}):     {mine:8.1f} ms")
print(f"find -iname '*.ogg' (median):                        {find:8.1f} ms")
print(f"ratio ours / find:                                   {mine / find:8.2f}  (goal <= 2)")
print(f"peak memory with the entries: {peak / 1024:.1f} MiB (empty list: {empty / 1024:.1f} MiB)")
print(f"Add All, 2,000 folders deep (median of {len(chain)}):      {statistics.median(chain):8.1f} ms"
      f"  ({chain_entries} entries of 2000)")
PY
