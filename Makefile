# Two entry points: `make run` starts the program, `make test` builds and runs every test.
# Both install what is missing first (apt packages, npm lock files), so a fresh Debian machine needs nothing else.
PRESET ?= default
BUILD_DIR ?= build
SANITIZE_DIR ?= build-asan
JOBS ?= $(shell nproc)

.PHONY: run test deps configure build bench clean sanitize sanitize-ci fuzz

deps:
	@bash tools/install-deps.sh

configure: deps
	@cmake --preset $(PRESET) -B $(BUILD_DIR) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@$(BUILD_DIR)/bin/mcp-korvane

# The benchmarks are built too, so that they keep building; they are run by hand.
test: build
	@cmake --build $(BUILD_DIR) --target benchmarks -j $(JOBS)
	@ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS) --timeout 600

# Every test, built with AddressSanitizer and UndefinedBehaviorSanitizer; any report fails it.
sanitize: deps
	@cmake --preset asan >/dev/null
	@cmake --build $(SANITIZE_DIR) -j $(JOBS)
	@ctest --test-dir $(SANITIZE_DIR) --output-on-failure -j $(JOBS) --timeout 900

# What CI runs under the sanitizers: the suites of the modules that read what other programs
# send, and the replay of the fuzzers' corpora.
sanitize-ci: deps
	@cmake --preset asan >/dev/null
	@cmake --build $(SANITIZE_DIR) --target outside_input_tests -j $(JOBS)
	@ctest --test-dir $(SANITIZE_DIR) -L outside_input --output-on-failure -j $(JOBS) --timeout 900

bench: build
	@cmake --build $(BUILD_DIR) --target benchmarks -j $(JOBS)

# The libFuzzer targets of fuzz/ (in build-fuzz), each run for FUZZ_SECONDS from its seed
# corpus; a finding fails it and leaves its reproducer in build-fuzz/fuzz-findings/<target>.
FUZZ_SECONDS ?= 60
FUZZ_PARALLEL ?= 2
fuzz: deps
	@cmake --preset fuzz >/dev/null
	@cmake --build build-fuzz --target fuzzers -j $(JOBS)
	@bash fuzz/run_fuzzers.sh build-fuzz $(FUZZ_SECONDS) $(FUZZ_PARALLEL)

clean:
	@rm -rf $(BUILD_DIR)
