#!/bin/sh
# Instructions of one of our paths against the bare path, counted by callgrind over one
# `--once` run of a benchmark program (each path twice, same input): machine time is noisy on a
# shared machine, instruction counts are not. Used by the per-benchmark scripts:
#   instruction_ratio.sh BENCH BARE_FUNCTION BARE_LABEL OUR_FUNCTION OUR_LABEL
# where each FUNCTION is the name callgrind_annotate prints for it (its toggle is the name up
# to the opening parenthesis, followed by *).
set -eu
bench=$1 bare_function=$2 bare_label=$3 our_function=$4 our_label=$5
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
toggle() { printf '%s*' "${1%%(*}" | sed 's/\[abi:cxx11\]//'; }
valgrind --tool=callgrind --callgrind-out-file="$out/cg" --toggle-collect="$(toggle "$bare_function")" \
  --toggle-collect="$(toggle "$our_function")" "$bench" --once >/dev/null 2>&1
callgrind_annotate --inclusive=yes --threshold=100 "$out/cg" 2>/dev/null >"$out/annotated"
count() { grep -F "$1" "$out/annotated" | head -n 1 | awk '{gsub(",", "", $1); print $1}'; }
bare=$(count "$bare_function")
ours=$(count "$our_function")
echo "instructions of two calls each: $bare_label $bare, $our_label $ours"
awk -v a="$ours" -v b="$bare" -v l="$our_label" -v m="$bare_label" \
  'BEGIN { printf "%s: %.2fx the instructions of the %s\n", l, a / b, m }'
