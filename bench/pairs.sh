# Sourced by the benchmarks: two commands timed in turns, A B A B, so that a
# change of load on the machine falls on both alike.
#
#   pairs RUNS PREPARE NAME_A COMMAND_A NAME_B COMMAND_B
#
# PREPARE runs (untimed) before every run. Prints each side's median and
# min–max and the ratio of the medians; a command that fails ends the bench.
pairs() {
  local runs=$1 prepare=$2 name_a=$3 command_a=$4 name_b=$5 command_b=$6
  local times_a=() times_b=() i started
  for ((i = 0; i < runs; i++)); do
    bash -c "$prepare"
    started=$(date +%s%N)
    bash -c "$command_a" || { echo "$name_a failed" >&2; return 1; }
    times_a+=($(($(date +%s%N) - started)))
    bash -c "$prepare"
    started=$(date +%s%N)
    bash -c "$command_b" || { echo "$name_b failed" >&2; return 1; }
    times_b+=($(($(date +%s%N) - started)))
  done
  python3 - "$name_a" "$name_b" "${times_a[*]}" "${times_b[*]}" <<'PY'
import statistics, sys
name_a, name_b = sys.argv[1:3]
a = [int(t) / 1e9 for t in sys.argv[3].split()]
b = [int(t) / 1e9 for t in sys.argv[4].split()]
for name, times in ((name_a, a), (name_b, b)):
    print(f"  {name}: median {statistics.median(times):.3f} s (min {min(times):.3f} – max {max(times):.3f}, {len(times)} runs)")
ratio = statistics.median(a) / statistics.median(b)
print(f"  ratio of medians {name_a} / {name_b}: {ratio:.3f}")
PY
}
