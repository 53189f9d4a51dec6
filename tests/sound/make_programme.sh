#!/usr/bin/env bash
# Builds the real programme of the sound tests from recordings that Debian
# packages ship (scripts/install-deps.sh installs them; nothing of them is
# kept in the repository). Each piece is written to DIR/NAME.f32 as
# interleaved stereo float at 48 kHz, at the level given here against the
# recording's own, so every run reads the same samples.
#
# Usage: tests/sound/make_programme.sh DIR
# Exits 2 naming the file and its package when a recording is missing.
set -euo pipefail

dir=${1:?usage: make_programme.sh DIR}
mkdir -p "$dir"

wesnoth=/usr/share/games/wesnoth/1.16/data/core/music
speech=/usr/share/asterisk/sounds/en_US_f_Allison

# name, package, file, start (s), length (s), gain (dB)
#   pop        electronic pop, a steady dense mix
#   orchestral an orchestral piece at full strength, 1 dB down (its true
#              peaks under full scale)
#   rock       a loud rock song, 3 dB under its mastered level
#   quiet      a soft orchestral piece with its phrasing, 12.5 dB down: about
#              19.5 dB under the loud music, as a quiet recording sits
#              beside a loud one
#   ride       the electronic pop again, for the level steps the test makes
#   speech     a recorded voice (wideband telephone prompt), about 9 dB
#              under the loud music
#   voice      the voice laid over a music bed (bed below)
#   bed        a soft orchestral bed, 15 dB under the voice
pieces=(
  "pop frozen-bubble-data /usr/share/games/frozen-bubble/snd/introzik.ogg 130 40 0"
  "orchestral wesnoth-1.16-music $wesnoth/loyalists.ogg 20 40 -1"
  "rock fretsonfire-songs-muldjord /usr/share/games/fretsonfire/data/songs/muldjord/chaos_god/song.ogg 60 25 -3"
  "quiet wesnoth-1.16-music $wesnoth/elvish-theme.ogg 80 40 -12.5"
  "ride frozen-bubble-data /usr/share/games/frozen-bubble/snd/introzik.ogg 45 40 0"
  "speech asterisk-core-sounds-en-g722 $speech/demo-congrats.g722 0 30 -1"
  "voice asterisk-core-sounds-en-g722 $speech/demo-instruct.g722 0 20 -1"
  "bed wesnoth-1.16-music $wesnoth/transience.ogg 0 20 -16"
)

missing=0
for p in "${pieces[@]}"; do
  read -r _ package file _ <<<"$p"
  if [ ! -r "$file" ]; then
    echo "make_programme.sh: missing $file (Debian package $package; run scripts/install-deps.sh)" >&2
    missing=1
  fi
done
[ "$missing" = 0 ] || exit 2

for p in "${pieces[@]}"; do
  read -r name _ file start length gain <<<"$p"
  ffmpeg -nostdin -hide_banner -loglevel error -y -ss "$start" -t "$length" -i "$file" \
    -af "aresample=48000:resampler=soxr,volume=${gain}dB" -ac 2 -ar 48000 -f f32le \
    "$dir/$name.f32"
done
