#!/bin/bash
# Conversion batches through torvel-ipc against the bare ffmpeg commands a
# user would run for the same outputs: one re-encode batch (MPEG-2 .ts into
# mp4) and one remux batch (H.264/AAC .mov into mp4), 50 small files each.
#
#   bench/convert_bench.sh [BUILD_DIR] [FILES] [PAIRS]
#
# For the remux a user runs one stream copy with faststart a file; for the
# re-encode the job's own encoding command a file (no probe, no encoder
# listing, no check of the output). The two sides run in turns, A B A B, at
# least 5 pairs; the tool runs the job makes are recorded once and counted.
source "$(dirname "$0")/prologue.sh" "$@"
files=${2:-50}
pairs_count=${3:-5}
((pairs_count >= 5)) || pairs_count=5
bench_needs bin/torvel-ipc bin/ffmpeg bin/ffprobe python3
source bench/pairs.sh

work=$(mktemp -d "${TMPDIR:-/tmp}/torvel-convert-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

make_sources() {  # folder video-codec audio-codec muxer extension
  mkdir -p "$1"
  "$bin/ffmpeg" -v error -y -f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine -t 1 \
    -c:v "$2" -pix_fmt yuv420p -c:a "$3" -f "$4" "$1/source0.$5"
  for ((i = 1; i < files; i++)); do cp "$1/source0.$5" "$1/source$i.$5"; done
}

# The config of one batch: every file of the folder into OUT.
request() {  # folder out
  local list
  list=$(printf '"%s",' "$1"/*)
  printf '{"id":1,"cmd":"convert_and_move","args":{"config":{"filename_pattern":"{original_name}",'
  printf '"format":"mp4","source_videos":[%s],"destination_folder":"%s","remove_originals":false}}}\n' \
    "${list%,}" "$2"
}

# Stand-ins that log each command line (shell-quoted) and run the real tool.
mkdir -p "$work/logging"
for tool in ffmpeg ffprobe; do
  cat > "$work/logging/$tool" <<SCRIPT
#!/bin/bash
printf '%q ' "$bin/$tool" "\$@" >> "\$TORVEL_BENCH_LOG"
printf '>/dev/null\n' >> "\$TORVEL_BENCH_LOG"
exec "$bin/$tool" "\$@"
SCRIPT
  chmod +x "$work/logging/$tool"
done

run_ipc() {  # request-file [tools-dir]
  local extra=()
  [[ $# -gt 1 ]] && extra=(--tools "$2")
  "$bin/torvel-ipc" "${extra[@]}" < "$1" | grep -q '"id":1,"ok"'
}

for batch in reencode remux; do
  if [[ $batch == reencode ]]; then make_sources "$work/$batch" mpeg2video mp2 mpegts ts
  else make_sources "$work/$batch" libx264 aac mov mov; fi
  request "$work/$batch" "$work/out-$batch" > "$work/$batch.request"
  TORVEL_BENCH_LOG="$work/$batch.commands" run_ipc "$work/$batch.request" "$work/logging"
  rm -rf "$work/out-$batch"
done
export -f run_ipc
export bin

# What a user would run instead: for the remux batch one stream copy with
# faststart per file; for the re-encode batch the job's own ffmpeg encoding
# commands (no probe, no encoder listing).
for ((i = 0; i < files; i++)); do
  printf '%q -v error -y -i %q -c copy -movflags +faststart %q >/dev/null\n' "$bin/ffmpeg" \
    "$work/remux/source$i.mov" "$work/out-remux/source$i.mp4"
done > "$work/remux.bare"
grep -v -e '/ffprobe ' -e ' -encoders ' "$work/reencode.commands" > "$work/reencode.bare" || true

echo "Tool runs per batch: re-encode $(wc -l < "$work/reencode.commands"), remux $(wc -l < "$work/remux.commands")"
echo "Bare ffmpeg commands per batch: re-encode $(wc -l < "$work/reencode.bare"), remux $(wc -l < "$work/remux.bare")"
for batch in reencode remux; do
  echo "$batch, $files files, $pairs_count pairs:"
  pairs "$pairs_count" "rm -rf '$work/out-$batch'; mkdir -p '$work/out-$batch'" \
    torvel-ipc "run_ipc '$work/$batch.request'" \
    "bare ffmpeg" "bash '$work/$batch.bare'"
done
