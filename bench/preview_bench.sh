#!/usr/bin/env bash
# Preview benchmarks (hyperfine), not part of ctest:
#  1. a cache hit's answer time through torvel-ipc (a fresh host each time),
#     beside the one ffprobe run a fresh host's hit costs; and the round
#     trip of a hit in a running host, which knows the source already, of
#     the mp4 and of a short transport stream (whose length is measured by
#     its packets, also known already);
#  2. a generation through torvel-ipc against the same ffmpeg command run
#     directly (target: within 5%), and against all the tool runs a
#     generation makes (the probe, the encoder listing once per process, the
#     pass), which leaves the program's own overhead.
# Usage: bash bench/preview_bench.sh [build-dir]   (default: build)
# PREVIEW_BENCH_SECONDS sets the source's length (default 30). The probe and
# the encoder listing are a fixed cost of about two tool start-ups, so short
# sources show a larger share.
source "$(dirname "$0")/prologue.sh" "$@"
bench_needs bin/torvel-ipc bin/ffmpeg bin/ffprobe hyperfine python3

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
data="$work/data"
previews="$data/com.nordekt.torvel/video_previews"
source="$work/source.mp4"

seconds="${PREVIEW_BENCH_SECONDS:-30}"
"$bin/ffmpeg" -hide_banner -loglevel error -nostdin -y -f lavfi -i testsrc2=size=640x360:rate=30 \
  -f lavfi -i sine -t "$seconds" -c:v libx264 -preset ultrafast -c:a aac "file:$source"

request="$work/preview.jsonl"
printf '{"id":1,"cmd":"prepare_preview","args":{"inputPath":"%s"}}\n' "$source" >"$request"

# Capture the exact tool commands of one generation through logging wrappers
# (one argument per NUL-terminated record): the probe, the encoder listing
# and the encoding pass. Only each one's first run is kept: a later probe
# (of an output) names a file that is gone once the generation is done.
tools="$work/tools"
mkdir -p "$tools"
for tool in ffmpeg ffprobe; do
  {
    echo '#!/bin/sh'
    echo "case \" \$* \" in *\" -encoders \"*) log='$work/encoders.args' ;; *) log='$work/$tool.args' ;; esac"
    echo "[ -e \"\$log\" ] || printf '%s\\0' \"\$@\" > \"\$log\""
    echo "exec '$bin/$tool' \"\$@\""
  } >"$tools/$tool"
  chmod +x "$tools/$tool"
done
XDG_DATA_HOME="$data" "$bin/torvel-ipc" --tools "$tools" <"$request" | grep -q '"ok"' ||
  { echo "the preview request failed" >&2; exit 1; }

# One captured command as a shell line; optionally with a new last argument.
replay() {  # tool args-file [last-argument]
  local args
  mapfile -d '' args <"$2"
  [ $# -lt 3 ] || args[${#args[@]}-1]="$3"
  printf '%q' "$bin/$1"
  printf ' %q' "${args[@]}"
  printf ' >/dev/null\n'
}
# The pass writes beside the previews folder, which each timed generation
# starts without.
direct="$work/direct.sh"
replay ffmpeg "$work/ffmpeg.args" "file:$work/direct.mp4" >"$direct"
probe="$work/probe.sh"
replay ffprobe "$work/ffprobe.args" >"$probe"
all_tools="$work/all_tools.sh"
{
  cat "$probe"
  replay ffmpeg "$work/encoders.args"
  cat "$direct"
} >"$all_tools"
echo "tool commands of one generation:"
cat "$all_tools"
echo

echo "== 1. cache hit (the preview exists) =="
hyperfine --warmup 3 --runs 30 \
  --command-name "ffprobe of the source (a cache hit runs it once)" "bash $probe" \
  --command-name "prepare_preview cache hit" "XDG_DATA_HOME=$data $bin/torvel-ipc <$request"

echo
echo "== 1b. cache hit in a running host (the source probed once before) =="
# Round trips of repeated requests through one torvel-ipc: what the page
# waits for when it asks again for a preview it has. The transport stream's
# first request makes its preview.
ts_source="$work/source.ts"
"$bin/ffmpeg" -hide_banner -loglevel error -nostdin -y -f lavfi -i testsrc2=size=640x360:rate=30 \
  -f lavfi -i sine -t 5 -c:v libx264 -preset ultrafast -c:a aac -f mpegts "file:$ts_source"
python3 - "$bin/torvel-ipc" "$data" "$source" "$ts_source" <<'PY'
import json, os, statistics, subprocess, sys, time
ipc, data, sources = sys.argv[1], sys.argv[2], sys.argv[3:]
host = subprocess.Popen([ipc], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1,
                        env=dict(os.environ, XDG_DATA_HOME=data))
def ask(n, source):
    started = time.perf_counter()
    host.stdin.write(json.dumps({"id": n, "cmd": "prepare_preview", "args": {"inputPath": source}}) + "\n")
    host.stdin.flush()
    while True:
        line = json.loads(host.stdout.readline())
        if line.get("id") == n:
            assert "ok" in line, line
            return time.perf_counter() - started
for number, source in enumerate(sources):
    first = number * 1000
    ask(first, source)
    times = sorted(ask(first + n, source) * 1000 for n in range(1, 101))
    print(f"prepare_preview cache hit of the {os.path.splitext(source)[1]}, 100 requests: "
          f"median {statistics.median(times):.2f} ms, min {times[0]:.2f} ms, max {times[-1]:.2f} ms (target 5 ms)")
host.stdin.close()
host.wait()
PY

echo
echo "== 2. generation: torvel-ipc against the same ffmpeg command =="
hyperfine --warmup 1 --runs 6 \
  --prepare "rm -rf $previews $work/direct.mp4" \
  --export-json "$work/generation.json" \
  --command-name "torvel-ipc prepare_preview" "XDG_DATA_HOME=$data $bin/torvel-ipc <$request" \
  --command-name "ffmpeg directly" "bash $direct" \
  --command-name "probe, encoder listing and ffmpeg directly" "bash $all_tools"

python3 - "$work/generation.json" <<'EOF'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
ipc = results["torvel-ipc prepare_preview"]["mean"]
for name in ("ffmpeg directly", "probe, encoder listing and ffmpeg directly"):
    direct = results[name]["mean"]
    overhead = (ipc / direct - 1) * 100
    print(f"torvel-ipc {ipc:.3f} s against {name} {direct:.3f} s: {overhead:+.1f}% "
          f"({'within' if overhead <= 5 else 'over'} the 5% target)")
EOF
