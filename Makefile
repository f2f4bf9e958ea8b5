# Two commands: `make run` starts the app, `make test` runs every test. Both install what is
# missing first.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
CTEST_FLAGS ?=

.PHONY: run test setup configure build bench bench-web tsan clean web serve-web

setup:
	@sh scripts/setup.sh

configure: setup
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/orvane $(ARGS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) $(CTEST_FLAGS)

bench: build
	sh bench/run.sh $(BUILD)

# The browser build's real-time figures (touch to sound, frames a second, the worklet's
# timing, a quantum's cost, download and start times), each beside its target.
bench-web: build
	sh scripts/web-test.sh $(BUILD) bench

# ThreadSanitizer over the ring, the engine, the device output and the command queue.
tsan: setup
	@sh scripts/tsan.sh build-tsan

clean:
	rm -rf $(BUILD) build-asan build-tsan build-nosdl

# The app for the browser, built into build-web/www (emscripten, chromium and the SDL2
# source are fetched on first use), and a server for it (web/server.js: gzip, content-hashed
# files cached for good): on this machine only, or with WEB_HOST=0.0.0.0 to the local network.
WEB_PORT ?= 8080
WEB_HOST ?= 127.0.0.1

web: configure
	@sh scripts/web-build.sh $(BUILD)

serve-web: web
	node web/server.js --host $(WEB_HOST) --port $(WEB_PORT) build-web/www
