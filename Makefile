# The two commands of the README. Both install what is missing first (as root on Debian 12).
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: run test build configure deps clean keymapping-package

deps:
	bash scripts/setup-deps.sh

configure: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# Running needs the client alone, not the tests and benchmarks.
run: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target kzcloud-desktop
	$(BUILD_DIR)/kzcloud-desktop

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD_DIR)

# Rebuilds the bundled key-mapping plan package from its text files in resources/keymapping/.
keymapping-package:
	bash resources/keymapping/build_package.sh
