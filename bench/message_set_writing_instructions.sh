#!/bin/sh
# Instructions of ToXMLString against the bare UTF-16 append (see instruction_ratio.sh).
#   bench/message_set_writing_instructions.sh build/default/bin/bench_message_set_writing
set -eu
exec sh "$(dirname "$0")/instruction_ratio.sh" "${1:?usage: $0 path/to/bench_message_set_writing}" \
  'bench::BareUtf16Append[abi:cxx11]()' 'bare UTF-16 append' 'bench::Client::ToXMLString() const' 'ToXMLString'
