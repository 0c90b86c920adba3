# Sourced by the benchmark scripts: where things are, and a scratch folder that goes away.
#   root: the repository; build: the build folder (first argument, default build/);
#   work: a fresh folder, removed on exit, which also holds Qt's runtime folder.
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
