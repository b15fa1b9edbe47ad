#!/bin/sh
# Instructions of ToXMLString against the bare UTF-16 append, counted by callgrind over the
# same run (each path twice, same document): machine time is noisy on a shared machine,
# instruction counts are not.
#   bench/message_set_writing_instructions.sh build/default/bin/bench_message_set_writing
set -eu
bench=${1:?usage: $0 path/to/bench_message_set_writing}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
valgrind --tool=callgrind --callgrind-out-file="$out/cg" \
  --toggle-collect='bench::BareUtf16Append*' --toggle-collect='bench::Client::ToXMLString*' "$bench" --once \
  >/dev/null 2>&1
callgrind_annotate --inclusive=yes --threshold=100 "$out/cg" 2>/dev/null >"$out/annotated"
count() { grep -F "$1" "$out/annotated" | head -n 1 | awk '{gsub(",", "", $1); print $1}'; }
bare=$(count 'bench::BareUtf16Append[abi:cxx11]()')
ours=$(count 'bench::Client::ToXMLString() const')
echo "instructions per call: bare UTF-16 append $((bare / 2)), ToXMLString $((ours / 2))"
awk -v a="$ours" -v b="$bare" 'BEGIN { printf "ToXMLString: %.2fx the instructions of the bare UTF-16 append\n", a / b }'
