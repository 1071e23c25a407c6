#!/usr/bin/env bash
# Sets up, builds and installs the module, then imports it and shows what it offers.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
"$ROOT/scripts/setup.sh"
install_module
cd /
"$PYTHON" - <<'PY'
import velmorra._trindle as trindle

print(f"velmorra._trindle {trindle.package_version()} (ABI {trindle.abi_version()})")
print(f"native build inputs: {trindle.native_build_inputs_sha256()}")
print("public names:")
for name in trindle.__all__:
    kind = "exception" if isinstance(getattr(trindle, name), type) and issubclass(getattr(trindle, name), BaseException) else \
        "class" if isinstance(getattr(trindle, name), type) else "function"
    print(f"  {name:32} {kind}")
PY
