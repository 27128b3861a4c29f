#!/usr/bin/env bash
# Runs the benchmarks of a release build tree: tools/medir.sh build/release
set -euo pipefail
arbol="${1:?usage: tools/medir.sh <release build tree>}"
cmake --build "$arbol" --target medir_instalar >/dev/null
taller="$(mktemp -d "${TMPDIR:-/tmp}/vantrel-medir-XXXXXX")"
trap 'rm -rf "$taller"' EXIT
echo "== plug-in installation: 256 MiB package from a local server"
"$arbol/bench/medir_instalar" "$taller/instalar" 3

echo "== start-up: first painted content and summed PSS, next to a bare WebKitGTK window"
if [ -n "${DISPLAY:-}" ]; then
  "$(dirname "$0")/../bench/arranque.sh" "$arbol/bin"
else
  xvfb-run -a -s "-screen 0 1600x1000x24" "$(dirname "$0")/../bench/arranque.sh" "$arbol/bin"
fi
