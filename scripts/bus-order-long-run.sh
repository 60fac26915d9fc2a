#!/usr/bin/env bash
# The bus-order model's seeded run over a long range of seeds, in shards side
# by side, and the seeds that break its oracle, each with its first violation:
#
#   bash scripts/bus-order-long-run.sh [first-last] [shards] [build dir]
#
# (defaults 1-1000000, as many shards as cores less one, build/test). The
# binary is the build's tests/test_interfaces (build it first, e.g. with
# scripts/test.sh, or only that target). Each shard's log stays in the log
# directory printed at the start (QM_BUS_ORDER_LOGS picks one): the first three
# failing seeds of each shard with their bus order. The failing seeds are
# listed, then counted by the kind of their first violation. QM_BUS_ORDER_SEED=<n> runs one
# seed alone with its bus order printed. A shard of a few hundred seeds may fail
# on the run's sums alone (they are sized for the suite's thousand seeds): the
# failing seeds are what counts. The exit status is 1 when a seed failed.
set -euo pipefail
cd "$(dirname "$0")/.."
range=${1:-1-1000000}
shards=${2:-$(( $(nproc) > 1 ? $(nproc) - 1 : 1 ))}
build=${3:-build/test}
binary="$build/tests/test_interfaces"
[ -x "$binary" ] || { echo "no $binary: build test_interfaces first" >&2; exit 2; }
first=${range%-*}
last=${range#*-}
if [ "$first" = "$range" ]; then first=1; fi
[ "$last" -ge "$first" ] || { echo "give first-last" >&2; exit 2; }
logs=${QM_BUS_ORDER_LOGS:-$(mktemp -d /tmp/bus-order-long-run.XXXXXX)}
mkdir -p "$logs"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/scripts/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=offscreen
count=$(( last - first + 1 ))
share=$(( (count + shards - 1) / shards ))
echo "seeds $first-$last in $shards shards of up to $share; logs in $logs"
started=$(date +%s)
pids=()
stop() { for p in "${pids[@]:-}"; do [ -n "$p" ] && kill "$p" 2>/dev/null || true; done; }
trap stop INT TERM
from=$first
while [ "$from" -le "$last" ]; do
    to=$(( from + share - 1 ))
    [ "$to" -le "$last" ] || to=$last
    QM_BUS_ORDER_SEEDS="$from-$to" "$binary" --gtest_filter=BusOrderProperty.SeededScenariosPassTheOracle \
        >"$logs/seeds-$from-$to.log" 2>&1 &
    pids+=($!)
    from=$(( to + 1 ))
done
wait "${pids[@]}" || true
# Every failing seed, with its clause and first violation, in seed order.
grep -h -o 'seed [0-9]*: ([a-z]*) .*' "$logs"/seeds-*.log | sort -t' ' -k2,2n > "$logs/failing.txt" || true
cat "$logs/failing.txt"
# The same counted by kind: the first violation's text, frame numbers and times left out.
echo "by kind:"
sed -E 's/^seed [0-9]+: //; s/#[0-9]+/#n/g; s/[0-9]+(\.[0-9]+)? ms/t ms/g; s/ \(our #n\)//' "$logs/failing.txt" \
    | sort | uniq -c | sort -rn
failed=$(wc -l <"$logs/failing.txt")
echo "$count seeds in $(( $(date +%s) - started )) s: $failed failing (list: $logs/failing.txt)"
[ "$failed" -eq 0 ]
