#!/bin/sh
# Instructions of the client's reading path against the bare SAX pass (see instruction_ratio.sh).
#   bench/response_reading_instructions.sh build/default/bin/bench_response_reading
set -eu
exec sh "$(dirname "$0")/instruction_ratio.sh" "${1:?usage: $0 path/to/bench_response_reading}" \
  'bench::BarePass(' 'bare SAX pass' 'bench::ReadResponse(' 'ReadResponse'
