#!/usr/bin/env bash
# Renders the intro from tools/arte/vencejo.svg:
#   src/intro.webp  437 x 382 with alpha, 37 frames of 33 ms, played once; the first frame is an
#                   empty 1 x 1 frame, then the swift beats its wings, slower and slower, and
#                   glides to rest as the logo.
#   src/intro.png   the still logo, the same picture as the last frame.
# Needs rsvg-convert (librsvg2-bin), cwebp and webpmux (webp) and python3.
set -euo pipefail

raiz=$(cd "$(dirname "$0")/../.." && pwd)
dibujo="$raiz/tools/arte/vencejo.svg"
ancho=437
alto=382
cuadros=37          # including the empty first one
duracion=33         # ms per frame
color='#ffffff'     # the page's main text colour, as the bird mark on the screens

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# One SVG per frame. The wings turn about their shoulders: raised, they look shorter from below
# and their tips go up; lowered, the tips go down. The last frame is the drawing untouched.
python3 - "$dibujo" "$tmp" "$cuadros" "$ancho" "$alto" "$color" <<'PY'
import math, sys
import xml.etree.ElementTree as ET

dibujo, tmp, cuadros, ancho, alto, color = sys.argv[1:]
cuadros, ancho, alto = int(cuadros), int(ancho), int(alto)

svg = ET.parse(dibujo).getroot()
vista = svg.get('viewBox')
partes = {p.get('data-parte'): p.get('d') for p in svg.iter('{http://www.w3.org/2000/svg}path')}
for parte in ('ala-izq', 'cuerpo', 'ala-der'):
    if parte not in partes:
        sys.exit(f'vencejo.svg: missing path data-parte="{parte}"')

HOMBRO_IZQ = (349, 254)   # where each wing meets the body
HOMBRO_DER = (411, 254)
CENTRO = (380, 350)       # middle of the view box
ALETAZOS = 3.5            # wing-beats; a half beat at the end brings the wings down to rest

def ala(d, hombro, lado, p):
    """A wing at position p: 0 at rest, up to 1 raised, down to -1 lowered."""
    if p >= 0:
        sx, angulo = 1 - 0.5 * p, -28 * p
    else:
        sx, angulo = 1 + 0.12 * p, -18 * p
    ky = math.tan(math.radians(angulo)) * lado   # lado: +1 right wing, -1 left wing
    px, py = hombro
    return (f'<path transform="translate({px} {py}) matrix({sx:.4f} {ky:.4f} 0 1 0 0) '
            f'translate({-px} {-py})" d="{d}"/>')

def cuadro(k):
    t = (k - 1) / (cuadros - 2)                          # 0 at the first drawn frame, 1 at the last
    fase = 2 * math.pi * ALETAZOS * (1 - (1 - t) ** 2)   # beats slow down to a stop
    p = (1 - 0.35 * t) * math.sin(fase)
    if k == cuadros - 1:
        p = 0.0
    llegada = 1 - (1 - min(1.0, t / 0.5)) ** 3            # comes closer during the first half
    escala = 0.82 + 0.18 * llegada
    dy = 34 * (1 - llegada) + 6 * p                      # rises into place, bobs with the beat
    opacidad = min(1.0, 0.45 + 0.25 * (k - 1))
    cx, cy = CENTRO
    grupo = (f'translate({cx} {cy + dy:.2f}) scale({escala:.4f}) translate({-cx} {-cy})')
    if k == cuadros - 1:
        grupo, opacidad = '', 1.0
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{ancho}" height="{alto}" '
            f'viewBox="{vista}" fill="{color}">'
            f'<g transform="{grupo}" opacity="{opacidad:.2f}">'
            + ala(partes['ala-izq'], HOMBRO_IZQ, -1, p)
            + f'<path d="{partes["cuerpo"]}"/>'
            + ala(partes['ala-der'], HOMBRO_DER, 1, p)
            + '</g></svg>\n')

with open(f'{tmp}/c00.svg', 'w') as f:
    f.write('<svg xmlns="http://www.w3.org/2000/svg" width="1" height="1"/>\n')
for k in range(1, cuadros):
    with open(f'{tmp}/c{k:02d}.svg', 'w') as f:
        f.write(cuadro(k))
PY

argumentos=()
for svg in "$tmp"/c*.svg; do
  base=${svg%.svg}
  rsvg-convert "$svg" -o "$base.png"
  cwebp -quiet -lossless -z 9 -alpha_filter best "$base.png" -o "$base.webp"
  # Full frames that replace the canvas (no blending), so transparent pixels stay transparent.
  argumentos+=(-frame "$base.webp" "+$duracion+0+0+0-b")
done

ultimo=$(printf '%s/c%02d' "$tmp" $((cuadros - 1)))
webpmux "${argumentos[@]}" -loop 1 -bgcolor 0,0,0,0 -o "$raiz/src/intro.webp"
cp "$ultimo.png" "$raiz/src/intro.png"

# The canvas comes from the largest frame; check it and the frame count.
info=$(webpmux -info "$raiz/src/intro.webp")
grep -q "Canvas size: $ancho x $alto" <<<"$info" || { echo "intro.webp: wrong canvas" >&2; exit 1; }
grep -q "Number of frames: $cuadros" <<<"$info" || { echo "intro.webp: wrong frame count" >&2; exit 1; }
echo "src/intro.webp $(stat -c %s "$raiz/src/intro.webp") bytes, src/intro.png $(stat -c %s "$raiz/src/intro.png") bytes"
