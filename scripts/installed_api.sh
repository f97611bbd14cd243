#!/usr/bin/env bash
# Regenerates the reference of what install adds, the shipped stubs and the
# README's table and stub lines, from the current sources
# (scripts/installed_api.py says how), then rebuilds the wheels so that they
# ship the new stubs.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cd "$ROOT"
bash scripts/setup.sh
.venv/bin/python scripts/installed_api.py
bash scripts/setup.sh
