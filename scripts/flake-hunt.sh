#!/usr/bin/env bash
# Runs the window's test files (the e2e_* ctest entries) under load, several times, and names
# each that failed in one run and passed in another (flaky) and each that failed every run. A
# file that waits on one read of the screen or the disk right after an action passes alone and
# fails on a busy machine: here every file runs held to a few cores that busy loops share.
#   scripts/flake-hunt.sh [build]     the build folder (default build; `molvek` and the page built)
#   FLAKE_CPUS     the CPUs the files and the busy loops share, as taskset takes them (default:
#                  the last four this process may use)
#   FLAKE_BUSY     busy loops on those CPUs (default 8)
#   FLAKE_ROUNDS   runs of every file (default 3)
#   FLAKE_JOBS     files at a time (default 4)
#   FLAKE_MINUTES  bound on the whole hunt (default 90); a round it cuts short counts as far as it got
#   FLAKE_TESTS    the ctest entries, a regular expression (default ^e2e_)
# A round runs every file once (as `ctest --repeat until-fail` would, but a failed file runs
# again in the next round, which tells flaky from failing). Each round's output and its failures
# stay in <build>/flake-hunt, the hunt before in <build>/flake-hunt.previous. Exit status: 0
# when every run passed, 1 when one failed, 2 when the bound cut the hunt short.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
busy=${FLAKE_BUSY:-8}
rounds=${FLAKE_ROUNDS:-3}
jobs=${FLAKE_JOBS:-4}
minutes=${FLAKE_MINUTES:-90}
tests=${FLAKE_TESTS:-^e2e_}
cpus=${FLAKE_CPUS:-$(python3 -c 'import os; print(",".join(map(str, sorted(os.sched_getaffinity(0))[-4:])))')}
out=$build/flake-hunt

listed=$(ctest --test-dir "$build" -N -R "$tests" 2> /dev/null | sed -n 's/^Total Tests: //p')
if [ "${listed:-0}" -eq 0 ]; then
  echo "flake hunt: ctest lists no entry matching $tests in $build (configure with -DMOLVEK_BUILD_TESTS=ON, build molvek)" >&2
  exit 1
fi
# The hunt before this one stays beside it: a flaky file's output must outlive the next hunt.
rm -rf "$out.previous"
[ -d "$out" ] && mv "$out" "$out.previous"
mkdir -p "$out"

# Job control: each loop and each round's ctest in a process group of its own, so that the exit
# ends them and everything they started, whatever the way out.
set -m
loops=()
round_pid=
finish() {
  [ -n "$round_pid" ] && kill -TERM -- "-$round_pid" 2> /dev/null
  for pid in "${loops[@]}"; do kill -KILL -- "-$pid" 2> /dev/null; done
}
trap finish EXIT
trap 'exit 130' INT TERM

for _ in $(seq "$busy"); do
  taskset -c "$cpus" bash -c 'while :; do :; done' &
  loops+=($!)
  disown  # no job report when the exit ends it
done

start=$SECONDS
deadline=$((SECONDS + minutes * 60))
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
echo "flake hunt: $listed files, $rounds rounds, $jobs at a time on CPUs $cpus beside $busy busy loops, at most $minutes min (load $load_before)"
cut_short=0
for round in $(seq "$rounds"); do
  log=$out/round-$round.log
  rm -f "$build/Testing/Temporary/LastTestsFailed.log"
  taskset -c "$cpus" ctest --test-dir "$build" -R "$tests" -j "$jobs" --timeout 300 --output-on-failure > "$log" 2>&1 &
  round_pid=$!
  while kill -0 "$round_pid" 2> /dev/null; do
    if [ "$SECONDS" -ge "$deadline" ]; then
      kill -TERM -- "-$round_pid" 2> /dev/null
      cut_short=1
      break
    fi
    sleep 2
  done
  wait "$round_pid" 2> /dev/null
  round_pid=
  touch "$log"
  scripts/ctest-failures.sh "$build" > "$out/round-$round-failures.txt"
  # ctest's line for each file: " 3/38 Test #12: e2e_newcomer ......   Passed   45.21 sec"
  sed -n -E 's/^ *[0-9]+\/[0-9]+ +Test +#[0-9]+: +([^ ]+) +\.*\** *([A-Za-z]+).*/\1 \2/p' "$log" > "$out/round-$round.results"
  echo "flake hunt: round $round: $(grep -c ' Passed$' "$out/round-$round.results") passed, $(grep -vc ' Passed$' "$out/round-$round.results") failed, $((SECONDS - start)) s so far"
  [ "$cut_short" -eq 1 ] && break
done

# Per file: the rounds it passed and the rounds it failed in.
summary=$(awk '
  { split(FILENAME, p, "round-"); r = p[2] + 0; if ($2 == "Passed") pass[$1] = pass[$1] " " r; else fail[$1] = fail[$1] " " r; seen[$1] = 1 }
  END {
    for (t in seen) {
      if (!(t in fail)) continue
      print ((t in pass) ? "flaky" : "failing"), t, "failed in round" fail[t] (t in pass ? ", passed in round" pass[t] : "")
    }
  }' "$out"/round-*.results | sort)
echo "flake hunt: $((SECONDS - start)) s, load $load_before at the start, $(cut -d' ' -f1-3 /proc/loadavg) at the end"
if [ -z "$summary" ]; then
  echo "flake hunt: every run$([ "$cut_short" -eq 1 ] && echo " that ended") passed"
else
  grep '^flaky ' <<< "$summary" | sed 's/^flaky /flaky (failed in one run, passed in another): /'
  grep '^failing ' <<< "$summary" | sed 's/^failing /failed every time: /'
  echo "flake hunt: the failures' output is in $out/round-*-failures.txt"
fi
[ "$cut_short" -eq 1 ] && { echo "flake hunt: the bound of $minutes min cut round $round short" >&2; exit 2; }
[ -z "$summary" ]
