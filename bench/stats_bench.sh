#!/usr/bin/env bash
# get_videos_stats on 100k paths through torvel-ipc (a fresh host each run)
# against a C loop that reads the same list and stats every path (target:
# at most 1.5 times the loop).
# Usage: bash bench/stats_bench.sh [build-dir] [paths]   (default: build, 100000)
source "$(dirname "$0")/prologue.sh" "$@"
count="${2:-100000}"
bench_needs bin/torvel-ipc hyperfine python3 cc

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/videos"

python3 - "$work" "$count" <<'PY'
import json, os, sys
work, count = sys.argv[1], int(sys.argv[2])
paths = []
for i in range(count):
    path = os.path.join(work, "videos", f"clip{i:06d}.mp4")
    with open(path, "wb") as f:
        f.write(b"x" * (i % 4096))
    paths.append(path)
with open(os.path.join(work, "request.jsonl"), "w") as f:
    f.write(json.dumps({"id": 1, "cmd": "get_videos_stats", "args": {"videos": paths}}) + "\n")
with open(os.path.join(work, "paths.txt"), "w") as f:
    f.write("\n".join(paths) + "\n")
PY

cat >"$work/stat_loop.c" <<'C'
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
int main(int argc, char** argv) {
  FILE* in = fopen(argv[1], "r");
  char line[4096];
  unsigned long long count = 0, bytes = 0;
  while (fgets(line, sizeof line, in)) {
    line[strcspn(line, "\n")] = 0;
    struct stat st;
    if (stat(line, &st) == 0 && S_ISREG(st.st_mode)) { ++count; bytes += st.st_size; }
  }
  printf("%llu %llu\n", count, bytes);
  return 0;
}
C
cc -O2 -o "$work/stat_loop" "$work/stat_loop.c"
echo "torvel-ipc: $("$bin/torvel-ipc" <"$work/request.jsonl")"
echo "C loop:     $("$work/stat_loop" "$work/paths.txt")"

hyperfine --warmup 2 --runs 15 --export-json "$work/stats.json" \
  --command-name "C stat loop" "$work/stat_loop $work/paths.txt" \
  --command-name "torvel-ipc get_videos_stats" "$bin/torvel-ipc <$work/request.jsonl"

python3 - "$work/stats.json" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
loop, ipc = r["C stat loop"]["median"], r["torvel-ipc get_videos_stats"]["median"]
print(f"medians: torvel-ipc {ipc*1000:.0f} ms, C stat loop {loop*1000:.0f} ms: {ipc/loop:.2f} x "
      f"({'within' if ipc/loop <= 1.5 else 'over'} the 1.5 x target)")
PY
