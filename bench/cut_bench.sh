#!/usr/bin/env bash
# Cutting benchmark: 20 moments out of a 10-minute 720p video, as a stream copy
# (H.264/PCM .mov into mov) and as a re-encode (the same video into mp4),
# through torvel-ipc against the bare ffmpeg commands a user would run for the
# same clips: for the copy one `-ss START -i SOURCE -t LENGTH -c copy` a clip,
# for the re-encode the job's own encoding command a clip (no probe, no
# encoder listing, no check of the output). The two sides run in turns,
# A B A B; prints medians, min–max and the ratio of the medians.
#
#   bench/cut_bench.sh [BUILD_DIR]      (default: build)
#   CUT_BENCH_PAIRS=5 CUT_BENCH_CASES="copy reencode" bench/cut_bench.sh
#
# The source video is made once and kept in BUILD_DIR/bench-cache.
source "$(dirname "$0")/prologue.sh" "$@"
pairs_count="${CUT_BENCH_PAIRS:-5}"
((pairs_count >= 5)) || pairs_count=5
cases="${CUT_BENCH_CASES:-copy reencode}"
source bench/pairs.sh
bench_needs python3 bin/torvel-ipc bin/ffmpeg bin/ffprobe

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

# What a user would run for the same clips of the copy case.
bare_copies() {  # folder
  python3 - "$bin/ffmpeg" "$source_video" "$1" <<'PY'
import shlex, sys
ffmpeg, video, folder = sys.argv[1:4]
for i in range(20):
    start, length = 15.0 + 29.0 * i - 1.0, 3.0
    out = f"{folder}/cut_source_720p_10min_{i + 1}.mov"
    print(shlex.join([ffmpeg, "-v", "error", "-y", "-ss", f"{start}", "-i", video, "-t", f"{length}",
                      "-c", "copy", out]) + " >/dev/null")
PY
}

for name in $cases; do
  format=$([[ $name == copy ]] && echo mov || echo mp4)
  out="$work/out-$name"
  request "$format" "$out" > "$work/$name.jsonl"
  # One logged run gives the exact commands of the job.
  rm -rf "$out"
  TORVEL_BENCH_LOG="$work/$name.commands" "$bin/torvel-ipc" --tools "$work/logging-tools" \
    < "$work/$name.jsonl" > "$work/$name.answer"
  grep -q '"ok":"convert-' "$work/$name.answer" || { echo "cut failed: $(tail -1 "$work/$name.answer")" >&2; exit 1; }
  echo "$name: $(ls "$out" | wc -l) clips, $(wc -l < "$work/$name.commands") tool runs"
  if [[ $name == copy ]]; then bare_copies "$out" > "$work/$name.bare"
  else grep -v -e '/ffprobe ' -e ' -encoders ' "$work/$name.commands" > "$work/$name.bare" || true; fi
  pairs "$pairs_count" "rm -rf '$out'; mkdir -p '$out'" \
    torvel-ipc "'$bin/torvel-ipc' < '$work/$name.jsonl' > /dev/null" \
    "bare ffmpeg" "bash '$work/$name.bare' > /dev/null"
done
