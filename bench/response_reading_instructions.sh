#!/bin/sh
# Instructions of the client's reading path against the bare SAX pass, counted by callgrind
# over the same run (each path twice, same text): machine time is noisy on a shared machine,
# instruction counts are not.
#   bench/response_reading_instructions.sh build/default/bench/bench_response_reading
set -eu
bench=${1:?usage: $0 path/to/bench_response_reading}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
valgrind --tool=callgrind --callgrind-out-file="$out/cg" \
  --toggle-collect='bench::BarePass*' --toggle-collect='bench::ReadResponse*' "$bench" --once >/dev/null 2>&1
callgrind_annotate --inclusive=yes --threshold=100 "$out/cg" 2>/dev/null >"$out/annotated"
count() { grep -F "$1" "$out/annotated" | head -n 1 | awk '{gsub(",", "", $1); print $1}'; }
bare=$(count 'bench::BarePass(')
ours=$(count 'bench::ReadResponse(')
echo "instructions: bare SAX pass $bare, ReadResponse $ours"
awk -v a="$ours" -v b="$bare" 'BEGIN { printf "ReadResponse: %.2fx the instructions of the bare SAX pass\n", a / b }'
