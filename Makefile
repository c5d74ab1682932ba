# Two entry points: `make run` starts the program, `make test` builds and runs every test.
# Both install what is missing first (apt packages, npm lock files), so a fresh Debian machine needs nothing else.
PRESET ?= default
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: run test deps configure build bench clean

deps:
	@bash tools/install-deps.sh

configure: deps
	@cmake --preset $(PRESET) -B $(BUILD_DIR) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@$(BUILD_DIR)/bin/mcp-korvane

test: build
	@ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS) --timeout 600

bench: build
	@cmake --build $(BUILD_DIR) --target benchmarks -j $(JOBS)

clean:
	@rm -rf $(BUILD_DIR)
