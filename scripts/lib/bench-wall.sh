# The wall's comparison of scripts/bench (sourced by it after bench-job.sh:
# uses $cache, $build_dir, log, median, skip, make_clip, measure, value).
#
# A follower of a wall shows one tile: ZentaraSlave (build/bench/slave_player)
# playing the same 30 s clip with its mirror over monitor 1 showing the whole
# frame, and showing the top left tile of a 2x2 wall, interleaved, pinned to
# the job's two cores, measured whole (decoding included, which the tile does
# not change: wall_bench gives the conversion and stretch alone).
# shellcheck shell=bash

# wall_run FILE [OPTION...]: one run, the options given to the program; sets
# w_cpu w_lost.
wall_run() {
  local out
  out=$(mktemp)
  read -r w_cpu _ _ < <(measure "$out" "$build_dir/bench/slave_player" "$@")
  local got; got=$(value "$out" mirror_frames)
  [ -n "$got" ] || { log "slave_player did not finish: $(tail -n 3 "$out")"; got=0; }
  w_lost=$((job_frames - got))
  rm -f "$out"
}

bench_wall() {
  make_clip job_1080p.mp4 1920 1080 8000
  skip 4k || make_clip job_2160p.mp4 3840 2160 25000
  echo "== a follower of a 2x2 wall: its tile against the whole frame, cores $job_cores, median of $job_runs interleaved runs"
  local row label file i
  for row in "1080p job_1080p.mp4" "4K job_2160p.mp4"; do
    # shellcheck disable=SC2086
    set -- $row
    label=$1 file=$cache/$2
    [ "$label" = 4K ] && skip 4k && continue
    local whole=() tiled=() lost=() wl=()
    for ((i = 0; i < job_runs; i++)); do
      wall_run "$file"; whole+=("$w_cpu"); wl+=("$w_lost")
      wall_run "$file" --wall 2x2 --tile 0,0; tiled+=("$w_cpu"); lost+=("$w_lost")
    done
    local wc tc tl
    wc=$(printf '%s\n' "${whole[@]}" | median); tc=$(printf '%s\n' "${tiled[@]}" | median)
    tl=$(printf '%s\n' "${lost[@]}" | sort -n | tail -n 1)
    awk -v l="$label" -v w="$wc" -v t="$tc" -v n="$job_frames" -v lost="$tl" -v runs="${lost[*]}" -v wl="${wl[*]}" 'BEGIN {
      printf "  %-5s CPU per frame, whole process: whole frame %.2f ms, tile %.2f ms, ratio %.2f (no goal: decoding is most of it)\n",
        l, w / n * 1000, t / n * 1000, (w > 0 ? t / w : 0)
      printf "        frames lost to the tile: at most %s of %d (runs: %s; whole frame: %s)%s\n", lost, n, runs, wl,
        (l == "4K" ? (lost == 0 ? " (goal 0)  [met]" : " (goal 0)  [MISSED]") : "") }'
  done
}
