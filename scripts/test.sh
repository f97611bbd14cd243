#!/usr/bin/env bash
# The whole suite: set-up, then the tests under CPython 3.12 and 3.13 against
# the same stable-ABI build, then once more against an AddressSanitizer and
# UndefinedBehaviorSanitizer build of both modules.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cd "$ROOT"
bash scripts/setup.sh

PYTEST_ARGS=(-q -n auto -p no:cacheprovider "$@")

echo "== CPython 3.12"
# The differential check's records of 2 to 8 GiB run in this pass alone.
RAYLIB_EXTRA_DIFFERENTIAL_LARGE=1 .venv/bin/python -m pytest "${PYTEST_ARGS[@]}"
echo "== CPython 3.13"
.venv313/bin/python -m pytest "${PYTEST_ARGS[@]}"

echo "== CPython 3.12, sanitized build"
make_venv "$(find_python 3.12 "${PYTHON:-}")" .venv-asan
# Both wheels' projects, so both modules are sanitized, each in a build
# directory of its own; the product first, as in set-up.
install_sanitized() {  # build directory, project
    RAYLIB_EXTRA_SANITIZE=ON .venv-asan/bin/python -m pip install -q --force-reinstall --no-deps \
        --no-build-isolation -Cbuild-dir="$ROOT/build/sanitized/$1" "$2"
}
install_sanitized product .
install_sanitized stand-in ui/native/raylib_types
# The interpreter is not instrumented, so the runtime is preloaded, with the
# C++ library whose exceptions it intercepts; the interpreter's own
# allocations would read as leaks, so leak detection is off.
LD_PRELOAD="$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libstdc++.so)" \
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    .venv-asan/bin/python -m pytest "${PYTEST_ARGS[@]}"
