#!/usr/bin/env bash
# Runs every fuzzer of a fuzz build for a while, starting from its seed corpus, and fails when any
# of them finds something. New inputs go to <build>/fuzz-work/<name> (the seed corpus in the tree
# is only read), reproducers to <build>/fuzz-findings/<name>.
#   run_fuzzers.sh <build dir> [seconds per target] [targets at once]
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:?build folder}
seconds=${2:-60}
parallel=${3:-2}
work=$build/fuzz-work
findings=$build/fuzz-findings
logs=$build/fuzz-logs
mkdir -p "$work" "$findings" "$logs"

# The targets that run an io_context: Asio keeps freed memory for reuse, so most inputs end with
# more allocations than frees and libFuzzer would follow each with a whole leak check, at a
# hundred times the input's own cost. Their leaks are reported when the fuzzer ends instead
# (without the input that made them: replay the work corpus with -detect_leaks=1 to find it).
connection_targets=" http_request http2_server oauth_callback http_response www_authenticate "
export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-$(command -v llvm-symbolizer-19 || command -v llvm-symbolizer || true)}

run_one() {
  local fuzzer=$1 name leaks=1
  name=$(basename "$fuzzer" _fuzz)
  if [[ "$connection_targets" == *" $name "* ]]; then leaks=0; fi
  # The findings folder holds what this run found, nothing older.
  rm -rf "${findings:?}/$name"
  mkdir -p "$work/$name" "$findings/$name"
  # A leak report needs the process to end normally; -timeout flags an input that hangs.
  if "$fuzzer" "$work/$name" "fuzz/corpus/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -detect_leaks=$leaks -artifact_prefix="$findings/$name/" -print_final_stats=1 >"$logs/$name.log" 2>&1; then
    echo ok >"$logs/$name.result"
  else
    echo "FOUND $(ls "$findings/$name" | tr '\n' ' ')" >"$logs/$name.result"
  fi
}

fuzzers=("$build"/bin/*_fuzz)
for fuzzer in "${fuzzers[@]}"; do
  while (($(jobs -rp | wc -l) >= parallel)); do wait -n || true; done
  run_one "$fuzzer" &
done
wait

failed=0
printf '%-18s %12s  %s\n' target executions result
for fuzzer in "${fuzzers[@]}"; do
  name=$(basename "$fuzzer" _fuzz)
  runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$logs/$name.log" | grep -o '[0-9]*$' || echo '?')
  result=$(cat "$logs/$name.result")
  printf '%-18s %12s  %s\n' "$name" "$runs" "$result"
  [[ "$result" == ok ]] || failed=1
done
if ((failed)); then
  echo "reproducers are in $findings; the fuzzers' output in $logs" >&2
  exit 1
fi
