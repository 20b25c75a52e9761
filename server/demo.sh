#!/usr/bin/env bash
# A local identification service with a small demo catalogue, for trying
# identification at once:
#
#     server/demo.sh BUILD_DIR [PROGRAM [ARGS...]]
#
# Tags copies of the project's fixture songs (tools/make_fixtures makes them)
# and indexes them into $XDG_DATA_HOME/melodex-idserver/demo, starts the
# service on a free loopback port and runs PROGRAM with MELODEX_ID_HOST
# pointing at it, stopping the service when PROGRAM ends. Without PROGRAM the
# service runs until Ctrl-C. Untagged copies of the same songs wait in
# .../demo/try to be identified; the account "demo" (password "demo") or a
# free introductory account from the preferences window both work.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
shift
server=$build/server/melodex-idserver
cli=$build/melodex-cli
data=${XDG_DATA_HOME:-$HOME/.local/share}/melodex-idserver/demo
db=sqlite:$data/catalogue.sqlite
fixtures=$root/tests/fixtures

mkdir -p "$data/music" "$data/try"
# file title artist album year track
while read -r file title artist album year track; do
    [ -f "$data/music/$file" ] && continue
    cp "$fixtures/$file" "$data/music/$file"
    "$cli" write-tags "$data/music/$file" --title "${title//_/ }" --artist "${artist//_/ }" \
        --album "${album//_/ }" --year "$year" --track "$track" >/dev/null
    cp "$fixtures/$file" "$data/try/$file"
done <<'SONGS'
song_44k_stereo_4min.mp3 Plucked_Evening The_Fixture_Band Generated_Songs 2024 1
song_22k_mono_3min.mp3 Mono_Sweep The_Fixture_Band Generated_Songs 2024 2
song_8k_mono_75s.mp3 Short_Wave The_Fixture_Band Generated_Songs 2024 3
short_44k_stereo_cbr128.mp3 Three_Seconds The_Fixture_Band Small_Pieces 2024 1
SONGS
"$server" --db "$db" index "$data/music" >/dev/null
"$server" --db "$db" user add demo demo --quota 1000 >/dev/null 2>&1 || true

if [ $# -eq 0 ]; then
    echo "Demo songs to identify: $data/try (account demo, password demo)"
    exec "$server" --db "$db" serve --listen 127.0.0.1:8080
fi

fifo=$(mktemp -u)
mkfifo "$fifo"
"$server" --db "$db" serve --listen 127.0.0.1:0 --quiet >"$fifo" 2>"$data/serve.log" &
pid=$!
trap 'kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; rm -f "$fifo"' EXIT
read -r address <"$fifo"
echo "Identification service at $address (account demo, password demo); songs to identify: $data/try"
MELODEX_ID_HOST=$address "$@"
