#!/usr/bin/env bash
# Many small programs from one project file: `mlxkit build` against one
# `mlxkit compile` per script and against `cp` of the same bytes (one cp
# process copying every compiled program), in alternating rounds; prints the
# median of each and the ratios. With NO_FSYNC (libno_fsync.so), also the
# build with its flushes to disk preloaded away, which gives their cost.
# Figures, not a test.
#   build_many.sh MLXKIT WORKDIR [COUNT, default 1000] [ROUNDS, default 5] [NO_FSYNC]
set -euo pipefail
mlxkit=$(realpath "$1")
work=$2
count=${3:-1000}
rounds=${4:-5}
no_fsync=${5:-}

rm -rf "$work"
mkdir -p "$work/src" "$work/compiled" "$work/copied"
{
  printf '[defaults]\ncompany = "Bench"\n'
  for i in $(seq -w 1 "$count"); do
    printf 'echo script %s\r\nset a=%s\r\nexit\r\n' "$i" "$i" > "$work/src/s$i.mxs"
    printf '\n[[program]]\nscript = "src/s%s.mxs"\noutput = "built/s%s.exe"\n' "$i" "$i"
  done
} > "$work/mlxkit.toml"
mkdir -p "$work/built"

now() { date +%s%N; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

declare -a t_build t_compile t_cp t_unflushed
for round in $(seq 1 "$rounds"); do
  rm -f "$work"/built/*
  start=$(now)
  "$mlxkit" build "$work/mlxkit.toml" > /dev/null 2>&1
  t_build+=($(( $(now) - start )))

  if [ -n "$no_fsync" ]; then
    rm -f "$work"/built/*
    start=$(now)
    LD_PRELOAD=$no_fsync "$mlxkit" build "$work/mlxkit.toml" > /dev/null 2>&1
    t_unflushed+=($(( $(now) - start )))
  fi

  rm -f "$work"/compiled/*
  start=$(now)
  for f in "$work"/src/*.mxs; do
    b=$(basename "$f" .mxs)
    "$mlxkit" compile --company Bench -o "$work/compiled/$b.exe" "$f" 2> /dev/null
  done
  t_compile+=($(( $(now) - start )))

  rm -f "$work"/copied/*
  start=$(now)
  cp "$work"/built/*.exe "$work/copied/"
  t_cp+=($(( $(now) - start )))
done
cmp -s "$work/built/s$(seq -w 1 "$count" | head -1).exe" \
  "$work/compiled/s$(seq -w 1 "$count" | head -1).exe" || { echo "build and compile differ" >&2; exit 1; }

mb=$(printf '%s\n' "${t_build[@]}" | median)
mc=$(printf '%s\n' "${t_compile[@]}" | median)
mp=$(printf '%s\n' "${t_cp[@]}" | median)
bytes=$(du -sb "$work/built" | cut -f1)
echo "$count programs, $bytes bytes in all, $(nproc) cores, median of $rounds rounds:"
awk -v b="$mb" -v c="$mc" -v p="$mp" 'BEGIN {
  printf "  mlxkit build            %8.1f ms\n", b / 1e6
  printf "  %d x mlxkit compile   %8.1f ms\n", 0, c / 1e6
  printf "  cp of the same bytes    %8.1f ms\n", p / 1e6
  printf "  build / cp = %.2f   compile calls / build = %.1f\n", b / p, c / b
}' | sed "s/  0 x mlxkit compile  /  $count x mlxkit compile/"
if [ -n "$no_fsync" ]; then
  mu=$(printf '%s\n' "${t_unflushed[@]}" | median)
  awk -v u="$mu" -v p="$mp" 'BEGIN {
    printf "  mlxkit build, no flushes %7.1f ms   (build / cp = %.2f)\n", u / 1e6, u / p }'
fi
