#!/usr/bin/env bash
# Decoding and conversion for re-encoded joins, without the encoder: how fast the inputs turn
# into target-format frames, and that memory stays flat however many inputs there are.
#   bench/decode.sh [BUILD_DIR]
# Prints one line per case from decode_bench (audio seconds, milliseconds, times real time,
# peak memory), and ffmpeg decoding the long file to raw floats for comparison.
set -euo pipefail
source "$(dirname "$0")/common.sh"
cd "$work"

encode() { ffmpeg -nostdin -loglevel error "$@"; }

mkdir -p src many
encode -f lavfi -i "sine=f=440:d=3:r=44100" -ac 2 -c:a libvorbis -q:a 3 src/0.ogg
encode -f lavfi -i "anoisesrc=d=3:c=pink:r=22050:a=0.3" -ac 1 -c:a libvorbis -q:a 6 src/1.ogg
encode -f lavfi -i "sine=f=660:d=3:r=48000" -ac 2 -c:a libopus -b:a 96k src/2.ogg
encode -f lavfi -i "anoisesrc=d=3:c=brown:r=48000:a=0.3" -ac 1 -c:a flac src/3.ogg
encode -f lavfi -i "anoisesrc=d=600:c=pink:r=44100:a=0.3" -ac 2 -c:a libvorbis -q:a 5 long.ogg
for i in $(seq 0 1999); do cp "src/$((i % 4)).ogg" "many/$(printf %04d "$i").ogg"; done

echo "2,000 files of 3 s, four formats, to 44.1 kHz stereo:"
"$build/bench/decode_bench" 44100 2 many/*.ogg
echo "200 of them:"
"$build/bench/decode_bench" 44100 2 $(ls many/*.ogg | head -200)
echo "one 600 s Vorbis file at its own format (decode only):"
"$build/bench/decode_bench" 44100 2 long.ogg
echo "the same to 48 kHz mono (resample and mix):"
"$build/bench/decode_bench" 48000 1 long.ogg
echo "ffmpeg decoding the 600 s file to raw floats:"
start=$(date +%s%N)
ffmpeg -nostdin -loglevel error -i long.ogg -f f32le -y /dev/null
echo "ffmpeg_ms=$(( ($(date +%s%N) - start) / 1000000 ))"
