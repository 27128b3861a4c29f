# Vantrel Hub: the commands a newcomer runs.
#   make setup   install every Debian and npm package the project needs
#   make build   build the release, demo and test trees
#   make demo    start the local services and open the hub against them
#   make test    build and run every test (native, page, window)
#   make bench   run the benchmarks
SHELL := /bin/bash
CMAKE ?= cmake
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)
PAQUETES := $(shell grep -v '^\#' tools/debian-packages.txt)

.PHONY: setup build demo test bench release clean format

setup: .cache/setup-debian node_modules/.package-lock.json

.cache/setup-debian: tools/debian-packages.txt
	@faltan=$$(for p in $(PAQUETES); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || echo $$p; done); \
	if [ -n "$$faltan" ]; then \
	  echo "installing:" $$faltan; \
	  $(SUDO) apt-get update -qq && \
	  $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $$faltan; \
	fi
	@command -v node >/dev/null && command -v npm >/dev/null || { echo "node and npm are needed"; exit 1; }
	@mkdir -p .cache && touch $@

node_modules/.package-lock.json: package-lock.json
	npm ci --no-audit --no-fund

build/%/build.ninja: CMakeLists.txt CMakePresets.json | setup
	$(CMAKE) --preset $*

build: setup
	$(CMAKE) --preset release >/dev/null && $(CMAKE) --build --preset release
	$(CMAKE) --preset demo >/dev/null && $(CMAKE) --build --preset demo
	$(CMAKE) --preset test >/dev/null && $(CMAKE) --build --preset test

release: setup
	$(CMAKE) --preset release >/dev/null && $(CMAKE) --build --preset release

demo: setup
	$(CMAKE) --preset demo >/dev/null && $(CMAKE) --build --preset demo --target vantrel-hub vantrel-servicios
	tools/demo.sh build/demo/bin

test: setup
	$(CMAKE) --preset test >/dev/null && $(CMAKE) --build --preset test
	tools/probar.sh build/test

bench: setup
	$(CMAKE) --preset release >/dev/null && $(CMAKE) --build --preset release
	tools/medir.sh build/release

format:
	find hub servicios tools bench -name '*.cpp' -o -name '*.h' | xargs clang-format -i

clean:
	rm -rf build .cache
