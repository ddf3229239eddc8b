# The two entry points: `make demo` and `make test`. Both install what is
# missing first, then build in build/.
PYTHON ?= python3
BUILD_DIR ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE ?= cmake

.PHONY: setup configure build module demo test clean

setup:
	PYTHON=$(PYTHON) bash scripts/setup.sh

configure: setup
	$(CMAKE) -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DPython_EXECUTABLE=$$(command -v $(PYTHON))

# Everything: the core, the module, the test programs, benchmarks and fuzz
# replays.
build: configure
	$(CMAKE) --build $(BUILD_DIR) -j $(JOBS)

# The extension module alone (and the core library it links), all the demo
# needs; `make test` builds the rest in the same build folder.
module: configure
	$(CMAKE) --build $(BUILD_DIR) -j $(JOBS) --target _quarnel

demo: module
	PYTHONPATH=$(BUILD_DIR)/python $(PYTHON) scripts/demo.py

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD_DIR)
