#!/usr/bin/env bash
# Synthesises the intro's bird call, hub/sonidos/vencejo.wav: two swifts screaming as they pass,
# about 2.1 s, mono, 16-bit PCM at 22050 Hz, peaks at -6 dBFS.
#
# A scream is a fast trill: a run of short falling chirps, each a sine sweep of a few
# hundredths of a second, butted end to end with a short fade at each end so that they pulse
# without clicking; a fast tremolo gives the rasp. The screams drift down in pitch, the second
# bird answers lower, and the whole call fades out as it flies off.
# Needs sox.
set -euo pipefail

raiz=$(cd "$(dirname "$0")/../.." && pwd)
salida="$raiz/hub/sonidos/vencejo.wav"
tasa=22050
largo=2.1

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# grito FILE CHIRPS CHIRP_SECONDS TOP_START TOP_END DROP TREMOLO_HZ
# A trill of CHIRPS falling chirps whose top pitch glides from TOP_START to TOP_END (Hz), each
# falling by DROP Hz.
grito() {
  local archivo=$1 n=$2 d=$3 desde=$4 hasta=$5 caida=$6 trem=$7
  local entradas=() i alto bajo
  for ((i = 0; i < n; i++)); do
    alto=$(awk -v a="$desde" -v b="$hasta" -v i="$i" -v n="$n" \
      'BEGIN { x = (n > 1) ? i / (n - 1) : 0; printf "%.0f", a + (b - a) * x + 140 * sin(i * 2.3) }')
    bajo=$((alto - caida))
    entradas+=("|sox -n -r $tasa -c 1 -p synth $d sine $alto-$bajo fade h 0.002 0 0.004")
  done
  # Piped inputs have no known length, so the fade-out is placed by hand.
  sox "${entradas[@]}" -b 16 "$archivo" \
    tremolo "$trem" 55 fade q 0.025 "$(awk -v n="$n" -v d="$d" 'BEGIN { print n * d - 0.001 }')" 0.08
}

# First bird: three screams, the last one longer and lower.
grito "$tmp/a1.wav" 13 0.029 5700 5100 1100 61
grito "$tmp/a2.wav" 11 0.031 5400 4700 1000 57
grito "$tmp/a3.wav" 17 0.030 5200 4200 1000 53
# Second bird, further away: two lower screams between and under the first one's.
grito "$tmp/b1.wav" 12 0.033 4600 4000 900 49
grito "$tmp/b2.wav" 14 0.034 4300 3600 850 46

sox "$tmp/a1.wav" "$tmp/a1p.wav" pad 0.00
sox "$tmp/a2.wav" "$tmp/a2p.wav" pad 0.50
sox "$tmp/a3.wav" "$tmp/a3p.wav" pad 0.95 vol 0.85
sox "$tmp/b1.wav" "$tmp/b1p.wav" pad 0.30 vol 0.45
sox "$tmp/b2.wav" "$tmp/b2p.wav" pad 1.36 vol 0.35
# Silence of the full length, so that the mix lasts long enough for the echo to die away.
sox -n -r "$tasa" -c 1 -b 16 "$tmp/fondo.wav" trim 0 "$largo"

# Mixed, a touch of open-air echo, then cut to length with a long fade and set to -6 dBFS.
sox -V1 -m "$tmp/fondo.wav" "$tmp/a1p.wav" "$tmp/a2p.wav" "$tmp/a3p.wav" "$tmp/b1p.wav" "$tmp/b2p.wav" \
  -r "$tasa" -c 1 -b 16 "$tmp/mezcla.wav" \
  highpass 2200 reverb 18 60 40 trim 0 "$largo" fade q 0.005 "$largo" 0.7 gain -n -6
sox "$tmp/mezcla.wav" -r "$tasa" -c 1 -b 16 -e signed-integer "$salida"

echo "hub/sonidos/vencejo.wav $(soxi -D "$salida") s, $(stat -c %s "$salida") bytes"
