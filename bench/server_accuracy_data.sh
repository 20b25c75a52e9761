#!/usr/bin/env bash
# Makes the files of the identification server's accuracy benchmark from a
# folder of real music (OGG or MP3; for example the game music packages
# wesnoth-1.16-music and hyperrogue-music, unpacked with dpkg -x).
#
#     bench/server_accuracy_data.sh SOURCE_DIR OUT_DIR [KNOWN [UNKNOWN]]
#
# The first KNOWN files (sorted by name, default 30) become the catalogue at
# 128 kbit/s CBR, and each is re-encoded from the same source as the queries:
#   v2        lame -V 2
#   mono64    64 kbit/s mono
#   r22050    22.05 kHz
#   r48000    48 kHz
#   minus6db  6 dB quieter
#   cut05     the first 0.5 s cut off
# The next UNKNOWN files (default 10) are songs the catalogue does not hold,
# in the folder unknown/ (V 2). Songs are cut to 180 s, which covers every
# frame a token uses.
set -euo pipefail
src=$1
out=$2
known=${3:-30}
unknown=${4:-10}
mkdir -p "$out"/{catalogue,v2,mono64,r22050,r48000,minus6db,cut05,unknown}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
LAME=(lame --quiet --noreplaygain)
mapfile -t files < <(find "$src" \( -name '*.ogg' -o -name '*.mp3' \) -size +1M | sort)
n=0
for f in "${files[@]}"; do
    [ $n -ge $((known + unknown)) ] && break
    name=$(basename "${f%.*}")
    wav=$work/s.wav
    ffmpeg -v error -y -i "$f" -t 180 -ac 2 -ar 44100 "$wav"
    # The catalogue needs 70 s for a fingerprint; shorter pieces are skipped.
    if [ "$(soxi -D "$wav" | cut -d. -f1)" -lt 80 ]; then continue; fi
    if [ $n -lt "$known" ]; then
        "${LAME[@]}" -b 128 --cbr "$wav" "$out/catalogue/$name.mp3"
        "${LAME[@]}" -V 2 "$wav" "$out/v2/$name.mp3"
        "${LAME[@]}" -m m -b 64 "$wav" "$out/mono64/$name.mp3"
        "${LAME[@]}" --resample 22.05 -b 64 "$wav" "$out/r22050/$name.mp3"
        sox -q "$wav" -r 48000 "$work/r48.wav"
        "${LAME[@]}" --resample 48 -b 128 "$work/r48.wav" "$out/r48000/$name.mp3"
        sox -q "$wav" "$work/quiet.wav" vol -6dB
        "${LAME[@]}" -b 128 "$work/quiet.wav" "$out/minus6db/$name.mp3"
        sox -q "$wav" "$work/cut.wav" trim 0.5
        "${LAME[@]}" -b 128 "$work/cut.wav" "$out/cut05/$name.mp3"
    else
        "${LAME[@]}" -V 2 "$wav" "$out/unknown/$name.mp3"
    fi
    n=$((n + 1))
done
echo "$n songs in $out"
