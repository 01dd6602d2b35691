#!/usr/bin/env bash
# Prints the start-to-interpreter overhead of a compiled program under Wine:
# time through mlxstb32.exe against starting the fixture interpreter directly
# and against the kernel32-only stand-ins (start and wait; plain and with the
# launcher's job), which are the floor for any launcher.
#   launcher_overhead.sh CROSS_BUILD_DIR PREFIX SCRATCH_DIR [RUNS]
# With MLX_PROFILE=1 it then starts the compiled program once more and prints
# where its time goes: each library load and the interpreter's start, in ms
# from the launcher's own load, per process.
# PREFIX is a bench prefix (tests/wine/wine-prefix makes it when missing); its
# server is started for the runs and stopped again, so do not run this while
# a CTest run uses the same prefix.
set -euo pipefail
here=$(dirname "$(realpath "$0")")
cross=$(realpath "$1")
prefix=$(realpath -m "$2")
scratch=$(realpath -m "$3")
runs=${4:-40}

"$here/../wine/wine-prefix" setup "$prefix" >/dev/null
trap '"$here/../wine/wine-prefix" stop "$prefix" >/dev/null' EXIT
export WINEPREFIX=$prefix
set -a; . "$here/../wine/wine.env"; set +a
unset DISPLAY WAYLAND_DISPLAY

mkdir -p "$scratch"
echo "mlxstb32.exe: $(stat -c %s "$cross/bin/mlxstb32.exe") bytes (target: at most 8192)"
wine "$cross/bin/benchmarks/launcher_overhead.exe" \
  "$(winepath -w "$cross/bin/mlxstb32.exe")" \
  "$(winepath -w "$cross/bin/fixtures/v1_10/MARLIX32.EXE")" \
  "$(winepath -w "$scratch")" "$runs" \
  "$(winepath -w "$cross/bin/benchmarks/launcher_standin.exe")" \
  "$(winepath -w "$cross/bin/benchmarks/launcher_standin_job.exe")"

if [ "${MLX_PROFILE:-0}" = 1 ]; then
  echo "profile of one start (ms from the launcher's load; process id, event):"
  (cd "$scratch" && WINEDEBUG=-all,+timestamp,+loaddll,+process wine bench.EXE a b 2>&1) |
    grep -aE 'loaddll:build_module Loaded|CreateProcessInternalW started|set_entry_point' |
    awk '{ split($1, t, ":"); if (!start) start = t[1];
           event = $0; sub(/^[^ ]* /, "", event);
           if (match(event, /Loaded L"[^"]*"/)) {
             n = split(substr(event, RSTART + 8, RLENGTH - 9), parts, /\\/);
             event = "loaded " parts[n];
           } else if (event ~ /^started process/) {
             event = "interpreter process created";
           } else if (event ~ /FT_Thunk/) {
             event = "entry point reached";
           }
           printf "%8.1f  %s  %s\n", (t[1] - start) * 1000, t[2], event }'
fi
