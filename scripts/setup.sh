#!/usr/bin/env bash
# Installs everything the build and the tests need: Debian packages with apt, Python packages
# with pip. Idempotent, and quick when everything is already there.
set -euo pipefail

APT_PACKAGES=(
  gcc g++ cmake ninja-build pkg-config ccache
  libssl-dev zlib1g-dev libtbb-dev libfmt-dev libgmp-dev
  libicu-dev libgtest-dev libgmock-dev libbenchmark-dev libsimdjson-dev
)
PIP_PACKAGES=("numpy" "pytest" "scikit-build-core>=0.10" "cmake>=3.26" "ninja>=1.10")
PYTHON="${PYTHON:-python3}"

missing=()
for package in "${APT_PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
if ((${#missing[@]})); then
  echo "setup: installing Debian packages: ${missing[*]}"
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Python packages: install only those whose requirement is not met.
pip_missing=$("$PYTHON" - "${PIP_PACKAGES[@]}" <<'PY'
import re, sys
from importlib import metadata

def version_tuple(text):
    return tuple(int(part) for part in re.findall(r"\d+", text)[:3])

for requirement in sys.argv[1:]:
    name, _, minimum = requirement.partition(">=")
    try:
        installed = metadata.version(name)
    except metadata.PackageNotFoundError:
        print(requirement)
        continue
    if minimum and version_tuple(installed) < version_tuple(minimum):
        print(requirement)
PY
)
if [[ -n "$pip_missing" ]]; then
  echo "setup: installing Python packages: $(echo $pip_missing)"
  # shellcheck disable=SC2086
  "$PYTHON" -m pip install --quiet --disable-pip-version-check --root-user-action=ignore $pip_missing
fi
