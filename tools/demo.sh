#!/usr/bin/env bash
# Starts the maker's services on 127.0.0.1:8787 and opens the hub against them; stopping the hub
# (closing its window) stops the services too.
set -euo pipefail
bin=${1:?bin folder}
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "make demo needs a graphical session (DISPLAY); for a headless machine: xvfb-run -a make demo" >&2
  exit 1
fi
"$bin/vantrel-servicios" --puerto 8787 &
servicios=$!
trap 'kill $servicios 2>/dev/null; wait $servicios 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  curl -fs -o /dev/null http://127.0.0.1:8787/ && break
  kill -0 $servicios 2>/dev/null || { echo "vantrel-servicios did not start (is port 8787 busy?)" >&2; exit 1; }
  sleep 0.1
done
echo "services: http://127.0.0.1:8787  (offer an update: curl -X POST http://127.0.0.1:8787/control/actualizacion -d '{\"version\":\"0.2.0\",\"notas\":\"Novedades\"}')"
"$bin/vantrel-hub"
