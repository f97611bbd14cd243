#!/usr/bin/env bash
# The main job: set-up, then one frame of a small user interface rendered
# through _raylib_extra on real raylib 5.5, written to a PNG whose path it prints.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cd "$ROOT"
bash scripts/setup.sh >&2
exec .venv/bin/python demo/main.py "$@"
