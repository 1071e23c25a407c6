# Shared settings of the build scripts; sourced, not run.
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
PYTHON="${PYTHON:-python3}"
JOBS="${JOBS:-$(nproc)}"
# The compiler cache is shared across clones of the project on this machine.
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-8G}"

# Builds and installs the extension module into the current Python environment.
install_module() {
  (cd "$ROOT" && "$PYTHON" -m pip install --quiet --disable-pip-version-check --root-user-action=ignore \
    --no-build-isolation --no-deps "$@" .)
}
