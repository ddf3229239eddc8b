# The two entry points: `make demo` and `make test`. Both install what is
# missing first (scripts/setup.sh), then build in $(BUILD_DIR).
#
# Python: by default a virtual environment in $(VENV), made by the first run
# from $(BASE_PYTHON) (read by scripts/setup.sh; unset, the first python3 on
# PATH, not necessarily the system's /usr/bin/python3), holds the Python
# packages the build and the tests need (Debian's own Python refuses pip
# installs outside one). PYTHON names another interpreter to use instead,
# whose packages are then installed with its own pip.
VENV ?= $(CURDIR)/.venv
PYTHON ?= $(VENV)/bin/python
BUILD_DIR ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# ON turns compiler warnings into errors (.ci/run sets it).
WERROR ?= OFF

# The virtual environment's cmake and ctest, which pip installs there, come
# first. With PYTHON set to another interpreter, whose pip installs them
# where that interpreter's scripts go, the folder is usually absent and PATH
# decides; CMAKE and CTEST name others.
export PATH := $(VENV)/bin:$(PATH)
CMAKE ?= cmake
CTEST ?= ctest

.PHONY: setup configure build module demo test clean

setup:
	PYTHON="$(PYTHON)" VENV="$(VENV)" bash scripts/setup.sh

configure: setup
	$(CMAKE) -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DPython_EXECUTABLE="$$(command -v "$(PYTHON)")" -DQUARNEL_WERROR=$(WERROR)

# Everything: the core, the module, the test programs, benchmarks and fuzz
# replays.
build: configure
	$(CMAKE) --build $(BUILD_DIR) -j $(JOBS)

# The extension module alone (and the core library it links), all the demo
# needs; `make test` builds the rest in the same build folder.
module: configure
	$(CMAKE) --build $(BUILD_DIR) -j $(JOBS) --target _quarnel

demo: module
	PYTHONPATH=$(BUILD_DIR)/python "$(PYTHON)" scripts/demo.py

test: build
	cd $(BUILD_DIR) && $(CTEST) --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD_DIR)
