# The two commands of the README. Both install what is missing first (as root on Debian 12).
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
# ccache speeds up rebuilds where it is installed; a CI machine without it builds without it. Paths inside the
# checkout are hashed relative to it, so a fresh clone in another folder finds what an earlier one compiled.
LAUNCHER := $(if $(shell command -v ccache),-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1

.PHONY: run test build configure deps clean keymapping-package test-shuffled test-sanitized test-asan test-tsan fuzz \
	build-asan build-tsan build-fuzz

deps:
	bash scripts/setup-deps.sh

configure: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(LAUNCHER)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# Running needs the client alone, not the tests and benchmarks.
run: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target kzcloud-desktop
	$(BUILD_DIR)/kzcloud-desktop

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# Every test executable again, whole in one process each and in shuffled order, with two seeds: state that one test
# leaves behind for another fails here, where ctest's process per test case hides it (scripts/run-shuffled-suites).
# SHUFFLED_JOBS of them run side by side.
SHUFFLED_JOBS ?= $(JOBS)
test-shuffled: build
	KZ_SHUFFLED_JOBS=$(SHUFFLED_JOBS) bash scripts/run-shuffled-suites $(BUILD_DIR) 11 12345

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(TSAN_DIR) $(FUZZ_DIR)

# The suite again under the sanitizers, each build in a folder of its own: AddressSanitizer with
# UndefinedBehaviorSanitizer over every test, then ThreadSanitizer over the tests without a GUI (GLib's allocator is not
# instrumented, so under it every GTK test reports races that are not ours). Only the tests and the client they run are
# built, without the benchmarks. The build folders' ctest applies the sanitizer settings and suppressions itself
# (cmake/Sanitizers.cmake), so a single failing test can be run again there with `ctest -R name`.
ASAN_DIR ?= build-asan
TSAN_DIR ?= build-tsan
SANITIZED_CONFIGURE = cmake -S . -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKZ_BUILD_BENCHMARKS=OFF $(LAUNCHER)

test-sanitized: test-asan test-tsan

build-asan: deps
	$(SANITIZED_CONFIGURE) -B $(ASAN_DIR) -DKZ_SANITIZE=address,undefined
	cmake --build $(ASAN_DIR) -j $(JOBS)

test-asan: build-asan
	rm -f $(ASAN_DIR)/leak-checker-reruns.log
	cd $(ASAN_DIR) && { status=0; ctest --output-on-failure -j $(JOBS) || status=$$?; \
	  echo "Tests run again after LeakSanitizer's tracer crashed: $$(cat leak-checker-reruns.log 2>/dev/null | wc -l)"; \
	  cat leak-checker-reruns.log 2>/dev/null; exit $$status; }

build-tsan: deps
	$(SANITIZED_CONFIGURE) -B $(TSAN_DIR) -DKZ_SANITIZE=thread -DKZ_BUILD_GUI_TESTS=OFF
	cmake --build $(TSAN_DIR) -j $(JOBS)

test-tsan: build-tsan
	cd $(TSAN_DIR) && ctest --output-on-failure -j $(JOBS) -LE gui

# The fuzz targets (tests/fuzz/) as libFuzzer programs, built with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer in a folder of their own, each run for FUZZ_SECONDS (scripts/run-fuzzers says where
# findings go). Only the fuzz programs are built. Their seed corpora also replay as ordinary tests in `make test`.
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 10

build-fuzz: deps
	cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
	  -DCMAKE_CXX_COMPILER=clang++ -DKZ_SANITIZE=fuzzer-no-link,address,undefined -DKZ_BUILD_FUZZERS=ON \
	  -DKZ_BUILD_TESTS=OFF -DKZ_BUILD_BENCHMARKS=OFF -DKZ_BUILD_GUI_TESTS=OFF $(LAUNCHER)
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzzers

fuzz: build-fuzz
	bash scripts/run-fuzzers $(FUZZ_DIR) $(FUZZ_SECONDS)

# Rebuilds the bundled key-mapping plan package from its text files in resources/keymapping/.
keymapping-package:
	bash resources/keymapping/build_package.sh
