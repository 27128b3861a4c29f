#!/usr/bin/env bash
# Start-up of the hub next to a bare WebKitGTK window showing the same page: time from exec to
# the first painted content (the first frame whose pixels are not all the background), and the
# summed PSS of each program's processes (UI, web and network) two seconds later.
# Usage: bench/arranque.sh <bin folder of a build>   (needs DISPLAY; make bench wraps it in Xvfb)
set -euo pipefail
bin=${1:?bin folder}
raiz=$(cd "$(dirname "$0")/.." && pwd)
taller=$(mktemp -d)
trap 'rm -rf "$taller"' EXIT

g++ -std=c++20 -O2 "$raiz/bench/ventana_desnuda.cpp" -o "$taller/ventana_desnuda" \
  $(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1)
pagina="$taller/pagina"
mkdir -p "$pagina/fuentes"
cp "$raiz"/src/{index.html,main.js,textos.js,licencia.js,styles.css,intro.webp,intro.png} "$pagina/"
cp "$raiz/node_modules/@fontsource-variable/sora/files/sora-latin-wght-normal.woff2" "$pagina/fuentes/sora-latin.woff2"
cp "$raiz/node_modules/@fontsource-variable/sora/files/sora-latin-ext-wght-normal.woff2" "$pagina/fuentes/sora-latin-ext.woff2"
cp "$raiz/node_modules/@fontsource/sacramento/files/sacramento-latin-400-normal.woff2" "$pagina/fuentes/sacramento.woff2"

pss_de_arbol() {  # summed PSS (kB) of a process and all its descendants
  local pids total=0 p
  pids=$(pstree -p -T "$1" | grep -o '([0-9]*)' | tr -d '()')
  for p in $pids; do
    v=$(awk '/^Pss:/ {print $2}' /proc/$p/smaps_rollup 2>/dev/null || echo 0)
    total=$((total + ${v:-0}))
  done
  echo $total
}

medir() {  # name, window title, command...
  local nombre=$1 titulo=$2; shift 2
  local inicio fin id pid
  inicio=$(date +%s%N)
  XDG_CONFIG_HOME="$taller/config" "$@" >/dev/null 2>&1 &
  pid=$!
  while :; do
    kill -0 $pid 2>/dev/null || { echo "$nombre exited before painting" >&2; return 1; }
    id=$(xdotool search --onlyvisible --name "^$titulo\$" 2>/dev/null | tail -1 || true)
    if [ -n "$id" ] && import -window "$id" -format '%k' info: 2>/dev/null | grep -qv '^1$'; then
      break
    fi
    sleep 0.01
  done
  fin=$(date +%s%N)
  sleep 2
  printf '%-16s first content %5d ms   PSS %6d MB\n' "$nombre" $(((fin - inicio) / 1000000)) \
    $(($(pss_de_arbol $pid) / 1024))
  kill $pid; wait $pid 2>/dev/null || true
}

for vez in 1 2 3; do
  medir "bare WebKitGTK" "ventana desnuda" "$taller/ventana_desnuda" "$pagina"
  medir "vantrel-hub" "Vantrel Hub" "$bin/vantrel-hub"
done
