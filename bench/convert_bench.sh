#!/bin/bash
# Conversion batches through torvel-ipc against the same ffmpeg/ffprobe
# commands run directly: one re-encode batch (MPEG-2 .ts into mp4) and one
# remux batch (H.264/AAC .mov into mp4), 50 small files each.
#
#   bench/convert_bench.sh [BUILD_DIR] [FILES] [RUNS]
#
# The direct commands are the ones the job itself ran, recorded once through
# logging stand-ins for the tools and replayed one after another, so the
# difference is the job's own work per file (planning, names, reservations,
# progress events, flushing), not different tool runs.
set -euo pipefail

build=$(realpath "${1:-build}")
files=${2:-50}
runs=${3:-3}
bin="$build/bin"
for tool in torvel-ipc ffmpeg ffprobe; do
  [[ -x "$bin/$tool" ]] || { echo "missing $bin/$tool (build first)" >&2; exit 1; }
done
command -v hyperfine >/dev/null || { echo "hyperfine missing (scripts/install-deps.sh)" >&2; exit 1; }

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
hyperfine --shell=bash --style basic --runs "$runs" --export-csv "$work/results.csv" \
  --prepare "rm -rf '$work/out-reencode' '$work/out-remux'; mkdir -p '$work/out-reencode' '$work/out-remux'" \
  -n ipc-reencode "run_ipc '$work/reencode.request'" \
  -n direct-reencode "bash '$work/reencode.commands'" \
  -n ipc-remux "run_ipc '$work/remux.request'" \
  -n direct-remux "bash '$work/remux.commands'" \
  -n bare-reencode "bash '$work/reencode.bare'" \
  -n bare-remux "bash '$work/remux.bare'"

# The fastest run of each is the least disturbed by other load on the machine.
awk -F, -v files="$files" '
  NR > 1 { mean[$1] = $2; fastest[$1] = $7 }
  END {
    for (b = 1; b <= 2; b++) {
      name = b == 1 ? "reencode" : "remux"
      ipc = mean["ipc-" name]; direct = mean["direct-" name]
      printf "%-8s  mean: ipc %.3f s, direct %.3f s, ratio %.4f, overhead per file %.1f ms\n",
        name, ipc, direct, ipc / direct, (ipc - direct) / files * 1000
      ipc = fastest["ipc-" name]; direct = fastest["direct-" name]
      printf "%-8s  min:  ipc %.3f s, direct %.3f s, ratio %.4f, overhead per file %.1f ms\n",
        name, ipc, direct, ipc / direct, (ipc - direct) / files * 1000
      ipc = mean["ipc-" name]; bare = mean["bare-" name]
      printf "%-8s  mean: ipc %.3f s, bare ffmpeg %.3f s, ratio %.4f, beyond bare ffmpeg per file %.1f ms\n",
        name, ipc, bare, ipc / bare, (ipc - bare) / files * 1000
    }
  }' "$work/results.csv"
