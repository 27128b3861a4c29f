#!/usr/bin/env bash
# Runs every test of a build tree inside a private session bus with an unlocked keyring and a
# virtual display, as a desktop session would have them.
set -euo pipefail
arbol=${1:?build tree}
if [ -z "${VANTREL_EN_SESION:-}" ]; then
  export VANTREL_EN_SESION=1
  exec dbus-run-session -- xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "$@"
fi
# A throwaway keyring so that the Secret Service is really there.
export XDG_DATA_HOME=$(mktemp -d)
echo -n "vantrel-pruebas" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || true
export GSETTINGS_BACKEND=memory
export NO_AT_BRIDGE=1
ctest --test-dir "$arbol" --output-on-failure -j2 "${@:2}"
