#!/usr/bin/env bash
# Installs what quarnel needs to build and test: Debian packages with apt-get
# and Python build/test packages with pip. Safe to run again: it only installs
# what is missing.
#
# Python packages go to the interpreter $PYTHON. When $VENV is set and
# $PYTHON lies inside it (the Makefile's default, .venv in the checkout),
# that virtual environment is made first from $BASE_PYTHON, by default the
# first python3 on PATH (not necessarily the system's /usr/bin/python3):
# Debian's own Python refuses pip installs outside one
# ("externally-managed-environment").
set -euo pipefail

PYTHON="${PYTHON:-python3}"
VENV="${VENV:-}"
BASE_PYTHON="${BASE_PYTHON:-python3}"

DEBIAN_PACKAGES=(
  g++ make ninja-build pkg-config
  python3 python3-dev python3-venv
  zlib1g-dev libssl-dev libicu-dev libboost1.81-dev
  nlohmann-json3-dev libfmt-dev libfreetype-dev libgtest-dev libbenchmark-dev
  qpdf poppler-utils ghostscript libtiff-tools mupdf-tools
  img2pdf imagemagick libopenjp2-tools jbig2dec fonts-dejavu-core
)
# What the build (nanobind, scikit-build-core, cmake) and the tests (pytest,
# fontTools, Pillow, numpy) import or run.
PYTHON_PACKAGES=(nanobind scikit-build-core pytest fonttools cmake pillow numpy)

# On a freshly booted Debian machine the daily package jobs (apt-daily,
# unattended-upgrades) hold the package manager's locks for minutes. apt-get
# waits for the dpkg lock as long as DPkg::Lock::Timeout says; its `update`
# does not wait for the lock of the package lists, so that one is tried
# again here until the same time has passed.
APT_LOCK_TIMEOUT="${APT_LOCK_TIMEOUT:-900}"  # seconds

apt_get() {
  apt-get -o DPkg::Lock::Timeout="$APT_LOCK_TIMEOUT" "$@"
}

apt_update() {
  local deadline=$((SECONDS + APT_LOCK_TIMEOUT)) err told=0
  while true; do
    if err=$(apt_get update -qq 2>&1 >/dev/null); then
      return 0
    fi
    if [[ "$err" != *"Could not get lock"* ]] || ((SECONDS >= deadline)); then
      printf '%s\n' "$err" >&2
      return 1
    fi
    if ((!told)); then
      echo "setup: another program holds the package lists' lock; waiting up to ${APT_LOCK_TIMEOUT} s"
      told=1
    fi
    sleep 5
  done
}

missing=()
for pkg in "${DEBIAN_PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done

if ((${#missing[@]})); then
  if [[ $(id -u) -eq 0 ]]; then
    echo "setup: installing Debian packages: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt_update
    apt_get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  else
    echo "setup: missing Debian packages: ${missing[*]}" >&2
    echo "setup: run as root:  sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
fi

if [[ -n "$VENV" && "$PYTHON" == "$VENV"/* && ! -x "$PYTHON" ]]; then
  echo "setup: making the virtual environment $VENV from $(command -v "$BASE_PYTHON")"
  "$BASE_PYTHON" -m venv "$VENV"
fi
if ! command -v "$PYTHON" >/dev/null 2>&1; then
  echo "setup: no Python interpreter $PYTHON" >&2
  exit 1
fi

py_missing=()
for pkg in "${PYTHON_PACKAGES[@]}"; do
  mod="${pkg//-/_}"
  [[ "$pkg" == "scikit-build-core" ]] && mod="scikit_build_core"
  [[ "$pkg" == "fonttools" ]] && mod="fontTools"
  [[ "$pkg" == "pillow" ]] && mod="PIL"
  # -I: the current folder (this checkout has a cmake/ folder) is not searched.
  if ! "$PYTHON" -I -c "import importlib.util, sys; sys.exit(importlib.util.find_spec('$mod') is None)" 2>/dev/null; then
    py_missing+=("$pkg")
  fi
done
if ((${#py_missing[@]})); then
  echo "setup: installing Python packages into $PYTHON: ${py_missing[*]}"
  if ! "$PYTHON" -m pip install -q "${py_missing[@]}"; then
    echo "setup: pip failed; run:  $PYTHON -m pip install ${py_missing[*]}" >&2
    echo "setup: (an interpreter whose packages the system manages takes them only in a virtual" >&2
    echo "setup: environment: leave PYTHON unset and make uses one in .venv)" >&2
    exit 1
  fi
fi
echo "setup: all dependencies present"
