#!/usr/bin/env bash
# Installs what quarnel needs to build and test: Debian packages with apt-get
# and Python build/test packages with pip. Safe to run again: it only installs
# what is missing.
set -euo pipefail

PYTHON="${PYTHON:-python3}"

DEBIAN_PACKAGES=(
  g++ make ninja-build pkg-config
  zlib1g-dev libssl-dev libicu-dev libboost1.81-dev
  nlohmann-json3-dev libfmt-dev libfreetype-dev libgtest-dev libbenchmark-dev
  qpdf poppler-utils ghostscript libtiff-tools mupdf-tools
  img2pdf imagemagick libopenjp2-tools jbig2dec
)
PYTHON_PACKAGES=(nanobind scikit-build-core pytest fonttools cmake pillow)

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
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  else
    echo "setup: missing Debian packages: ${missing[*]}" >&2
    echo "setup: run as root:  sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
fi

py_missing=()
for pkg in "${PYTHON_PACKAGES[@]}"; do
  mod="${pkg//-/_}"
  [[ "$pkg" == "scikit-build-core" ]] && mod="scikit_build_core"
  [[ "$pkg" == "fonttools" ]] && mod="fontTools"
  [[ "$pkg" == "pillow" ]] && mod="PIL"
  if ! "$PYTHON" -c "import importlib.util, sys; sys.exit(importlib.util.find_spec('$mod') is None)" 2>/dev/null; then
    py_missing+=("$pkg")
  fi
done
if ((${#py_missing[@]})); then
  echo "setup: installing Python packages: ${py_missing[*]}"
  if ! "$PYTHON" -m pip install -q "${py_missing[@]}"; then
    echo "setup: pip failed; run:  $PYTHON -m pip install ${py_missing[*]}" >&2
    exit 1
  fi
fi
echo "setup: all dependencies present"
