#!/usr/bin/env bash
# Cutting benchmark: 20 moments out of a 10-minute 720p video, as a stream copy
# (H.264/PCM .mov into mov) and as a re-encode (the same video into mp4),
# through torvel-ipc against the same ffmpeg/ffprobe commands run directly.
# Prints the ratio of the mean times (target: within 5%).
#
#   bench/cut_bench.sh [BUILD_DIR]      (default: build)
#   CUT_BENCH_RUNS=3 bench/cut_bench.sh
#
# The source video is made once and kept in BUILD_DIR/bench-cache.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
bin="$build/bin"
runs="${CUT_BENCH_RUNS:-3}"
for tool in hyperfine python3 "$bin/torvel-ipc" "$bin/ffmpeg" "$bin/ffprobe"; do
  command -v "$tool" > /dev/null || { echo "missing: $tool (build first; scripts/install-deps.sh)" >&2; exit 1; }
done

cache="$build/bench-cache"
source_video="$cache/cut_source_720p_10min.mov"
mkdir -p "$cache"
if [[ ! -s "$source_video" ]]; then
  echo "Making the 10-minute 720p source once: $source_video"
  "$bin/ffmpeg" -hide_banner -loglevel error -nostdin -y \
    -f lavfi -i testsrc2=size=1280x720:rate=30 -f lavfi -i sine=sample_rate=44100 -t 600 \
    -c:v libx264 -preset ultrafast -g 60 -pix_fmt yuv420p -c:a pcm_s16le "file:$source_video.tmp.mov"
  mv "$source_video.tmp.mov" "$source_video"
fi

work=$(mktemp -d /tmp/torvel-cut-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

# Tools that write down every command line torvel runs, then run the real
# tool: the direct side replays exactly these commands.
mkdir -p "$work/logging-tools"
for tool in ffmpeg ffprobe; do
  cat > "$work/logging-tools/$tool" <<WRAP
#!/usr/bin/env bash
{ printf '%q ' "$bin/$tool" "\$@"; printf '\n'; } >> "\$TORVEL_BENCH_LOG"
exec "$bin/$tool" "\$@"
WRAP
  chmod +x "$work/logging-tools/$tool"
done

request() {  # format folder
  python3 - "$source_video" "$1" "$2" <<'PY'
import json, sys
video, fmt, folder = sys.argv[1:4]
moments = [{"video": video, "value": 15.0 + 29.0 * i, "before": 1.0, "after": 2.0, "name": f"m{i + 1}"}
           for i in range(20)]
config = {"filename_pattern": "{original_name}_{moment_number}", "format": fmt,
          "destination_folder": folder, "moments": moments}
print(json.dumps({"id": 1, "cmd": "cut_moments", "args": {"config": config}}))
PY
}

ratio() {  # hyperfine json
  python3 - "$1" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
via, direct = results[0], results[1]
print(f"  torvel-ipc {via['mean']:.3f} s ± {via['stddev']:.3f}, direct {direct['mean']:.3f} s ± {direct['stddev']:.3f}, "
      f"ratio {via['mean'] / direct['mean']:.4f} ({(via['mean'] / direct['mean'] - 1) * 100:+.2f}%)")
PY
}

for case in "copy mov" "reencode mp4"; do
  set -- $case
  name=$1 format=$2
  out="$work/out-$name"
  request "$format" "$out" > "$work/$name.jsonl"
  # One logged run gives the exact commands of the job.
  rm -rf "$out"
  TORVEL_BENCH_LOG="$work/$name.commands" "$bin/torvel-ipc" --tools "$work/logging-tools" \
    < "$work/$name.jsonl" > "$work/$name.answer"
  grep -q '"ok":"convert-' "$work/$name.answer" || { echo "cut failed: $(tail -1 "$work/$name.answer")" >&2; exit 1; }
  echo "$name: $(ls "$out" | wc -l) clips, $(wc -l < "$work/$name.commands") tool runs"
  hyperfine --runs "$runs" --warmup 1 --export-json "$work/$name.json" \
    --prepare "rm -rf '$out'; mkdir -p '$out'" \
    -n "torvel-ipc $name" "'$bin/torvel-ipc' < '$work/$name.jsonl' > /dev/null" \
    -n "direct $name" "bash '$work/$name.commands' > /dev/null"
  ratio "$work/$name.json"
done
