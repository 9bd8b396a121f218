#!/usr/bin/env bash
# Compares the verifier with its peers on the same files, page cache warm for both:
#   full check  vs  openssl dgst -sha256   (64 x 32 MiB, then 20,000 small files)
#   quick check vs  find -printf '%s'      (20,000 small files)
# Usage: bench/verifier/run.sh [build-dir]   (needs ~2.2 GB in $TMPDIR)
set -euo pipefail
build=${1:-build}
bin="$build/bench/verifier/bench_verify"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

best() {  # best wall time of three runs of a command, in seconds
  local best=""
  for _ in 1 2 3; do
    local s e t
    s=$(date +%s.%N); "$@" >/dev/null; e=$(date +%s.%N)
    t=$(echo "$e - $s" | bc -l)
    if [ -z "$best" ] || (( $(echo "$t < $best" | bc -l) )); then best=$t; fi
  done
  echo "$best"
}

ours() {  # best reported scan time of three runs
  local best=""
  for _ in 1 2 3; do
    local t
    t=$("$bin" "$1" "$2" | sed -n 's/^seconds=\([0-9.]*\).*/\1/p')
    if [ -z "$best" ] || (( $(echo "$t < $best" | bc -l) )); then best=$t; fi
  done
  echo "$best"
}

report() {  # name ours peer limit-ratio direction
  printf '%-34s ours %8.3fs  peer %8.3fs  ratio %.2f\n' "$1" "$2" "$3" "$(echo "$3 / $2" | bc -l)"
}

"$bin" make "$work/big" 64 $((32 * 1024 * 1024))
"$bin" make "$work/small" 20000 4096
cat "$work"/big/*/* >/dev/null; cat "$work"/small/*/* >/dev/null

peer=$(best sh -c "cd '$work/big' && find . -type f -print0 | xargs -0 openssl dgst -sha256")
mine=$(ours full "$work/big")
report "full, 64 x 32 MiB (speed vs peer)" "$mine" "$peer"

peer=$(best sh -c "cd '$work/small' && find . -type f -print0 | xargs -0 openssl dgst -sha256")
mine=$(ours full "$work/small")
report "full, 20,000 x 4 KiB (speed vs peer)" "$mine" "$peer"

peer=$(best sh -c "find '$work/small' -type f -printf '%s\n'")
mine=$(ours quick "$work/small")
report "quick, 20,000 files (speed vs peer)" "$mine" "$peer"
echo "ratio = peer time / our time: the full check must stay above 0.9, the quick check above 0.5"
