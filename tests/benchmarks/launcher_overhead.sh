#!/usr/bin/env bash
# Prints the start-to-interpreter overhead of a compiled program under Wine:
# time through mlxstb32.exe against starting the fixture interpreter directly.
#   launcher_overhead.sh CROSS_BUILD_DIR SCRATCH_DIR [RUNS]
# The Wine prefix is SCRATCH_DIR/wineprefix unless MLX_BENCH_PREFIX names one.
set -euo pipefail
cross=$(realpath "$1")
scratch=$(realpath -m "$2")
runs=${3:-40}

mkdir -p "$scratch/work"
export WINEPREFIX=${MLX_BENCH_PREFIX:-$scratch/wineprefix}
export WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i >/dev/null 2>&1
  wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
fi
# One server for all runs; one that this script started is stopped at the end.
if wineserver -p 2>/dev/null; then
  trap 'wineserver -k || true' EXIT
fi

size=$(stat -c %s "$cross/bin/mlxstb32.exe")
echo "mlxstb32.exe: $size bytes (target: at most 8192)"
wine "$cross/bin/benchmarks/launcher_overhead.exe" \
  "$(winepath -w "$cross/bin/mlxstb32.exe")" \
  "$(winepath -w "$cross/bin/fixtures/v1_10/MARLIX32.EXE")" \
  "$(winepath -w "$scratch/work")" "$runs"
