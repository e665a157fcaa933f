# The same-job comparisons of scripts/bench (sourced by it: uses $cache,
# $build_dir, log, median, skip).
#
# "Same job": one decode shown in a window on monitor 0 and stretched over
# monitor 1. ZentaraSlave does it with its player window and its mirror made to
# cover monitor 1 (build/bench/slave_player: the program's windows with the
# file dialog answered); the peer is gst-launch-1.0 decoding once into a tee
# with two ximagesink windows, 502x283 (the player's video area) and 1024x768
# (monitor 1). Each process is pinned with taskset to the same two cores and
# measured whole (CPU seconds and peak RSS from its rusage, through GNU time);
# the programs alternate run by run and the medians are compared as ratios.
# shellcheck shell=bash

job_runs=${ZENTARA_BENCH_JOB_RUNS:-3}
job_cores=${ZENTARA_BENCH_CORES:-$(($(nproc) - 2)),$(($(nproc) - 1))}
job_frames=900 # 30 s at 30 frames per second
job_threads=$(taskset -c "$job_cores" nproc) # the decoders' frame threads

# Both decode with as many frame threads as the cores they are pinned to, as
# on a two-core PC: ZentaraSlave sets its decoder so when the process is
# restricted to some CPUs, and the peer is given the same count (libav's own
# default counts the machine's configured CPUs: 16 threads here, some 175 MB
# of frames at 1080p). The peer's chain is what decodebin builds for these
# files (qtdemux ! multiqueue ! h264parse ! avdec_h264), written out so that
# its decoder can be given that count.

# make_clip NAME WIDTH HEIGHT KBPS: 30 s of moving bars with a running clock,
# H.264 high profile as encoders make it by default: a key frame every 250
# frames, 3 B-frames.
make_clip() {
  local name=$1 w=$2 h=$3 kbps=$4
  [ -s "$cache/$name" ] && return 0
  log "making $cache/$name (30 s ${w}x$h H.264, GOP 250, 3 B-frames)"
  gst-launch-1.0 -q videotestsrc num-buffers=$job_frames pattern=smpte horizontal-speed=4 \
    ! "video/x-raw,format=I420,width=$w,height=$h,framerate=30/1" ! timeoverlay font-desc="Sans $((h / 18))" \
    ! x264enc speed-preset=veryfast bitrate="$kbps" key-int-max=250 bframes=3 ! video/x-h264,profile=high \
    ! h264parse ! mp4mux ! filesink location="$cache/$name.part" >/dev/null
  mv -f "$cache/$name.part" "$cache/$name"
}

# measure OUT CMD...: runs CMD pinned to the job's cores, its output into OUT;
# prints "CPU_SECONDS PEAK_RSS_KB PEAK_OWN_KB" of its whole process. RSS also
# counts the pages of the shared libraries it maps; PEAK_OWN is the most
# anonymous and shared memory (RssAnon + RssShmem: heap, frames, pictures
# shared with the X server) it held, read from /proc every 50 ms.
measure() {
  local out=$1 t tp pid= own=0 k v now; shift
  t=$(mktemp)
  taskset -c "$job_cores" /usr/bin/time -f '%U %S %M' -o "$t" "$@" >"$out" 2>&1 &
  tp=$!
  # Under set -e: neither a child not forked yet nor one just gone may end
  # this loop (and leave the program running unmeasured).
  while kill -0 "$tp" 2>/dev/null; do
    [ -n "$pid" ] || pid=$(pgrep -P "$tp" | head -n 1) || true
    if [ -n "$pid" ]; then
      now=0
      { while read -r k v _; do
          case $k in RssAnon: | RssShmem:) now=$((now + v)) ;; esac
        done <"/proc/$pid/status"; } 2>/dev/null || true
      [ "$now" -le "$own" ] || own=$now
    fi
    sleep 0.05
  done
  wait "$tp" || true
  tail -n 1 "$t" | awk -v own="$own" '{ printf "%.2f %d %d\n", $1 + $2, $3, own }'
  rm -f "$t"
}

# value FILE KEY: the value of a "KEY value" line.
value() { awk -v k="$2" '$1 == k { print $2; exit }' "$1"; }

# peer_dropped FILE ELEMENT-PREFIX: the most frames any element whose name
# starts so reported dropped in its quality-of-service messages (gst-launch -m).
peer_dropped() {
  grep -o "element \"$2[^\"]*\" (qos):.*dropped=(guint64)[0-9]*" "$1" 2>/dev/null |
    sed -E 's/.*dropped=\(guint64\)([0-9]+).*/\1/' | sort -n | tail -n 1 | awk '{ print $1 } END { if (!NR) print 0 }'
}

# zentara_run FILE [busy]: one run of the slave; sets z_cpu z_rss z_lost z_vdrop.
zentara_run() {
  local out busy=
  out=$(mktemp)
  if [ "${2:-}" = busy ]; then
    taskset -c "${job_cores##*,}" sh -c 'while :; do :; done' &
    busy=$!
  fi
  read -r z_cpu z_rss z_own < <(measure "$out" "$build_dir/bench/slave_player" "$1")
  [ -n "$busy" ] && { kill "$busy"; wait "$busy" 2>/dev/null || true; }
  local got; got=$(value "$out" mirror_frames)
  [ -n "$got" ] || { log "slave_player did not finish: $(tail -n 3 "$out")"; got=0; }
  z_lost=$((job_frames - got))
  z_vdrop=$(value "$out" video_dropped); z_vdrop=${z_vdrop:-0}
  rm -f "$out"
}

# peer_run FILE [busy]: one run of the gst-launch pair; sets p_cpu p_rss
# p_lost (frames the 1024x768 window lost: its own drops and the decoder's)
# p_drop (dropped anywhere).
peer_run() {
  local out busy=
  out=$(mktemp)
  if [ "${2:-}" = busy ]; then
    taskset -c "${job_cores##*,}" sh -c 'while :; do :; done' &
    busy=$!
  fi
  read -r p_cpu p_rss p_own < <(measure "$out" gst-launch-1.0 -m filesrc location="$1" ! qtdemux ! multiqueue \
    ! h264parse ! avdec_h264 max-threads="$job_threads" ! tee name=t \
    t. ! queue ! videoscale ! videoconvert ! video/x-raw,width=502,height=283 ! ximagesink name=area \
    t. ! queue ! videoscale ! videoconvert ! video/x-raw,width=1024,height=768 ! ximagesink name=mirror)
  [ -n "$busy" ] && { kill "$busy"; wait "$busy" 2>/dev/null || true; }
  grep -q 'Got EOS' "$out" || log "gst-launch-1.0 did not reach the end: $(tail -n 3 "$out")"
  local area mirror decoder
  area=$(peer_dropped "$out" area); mirror=$(peer_dropped "$out" mirror); decoder=$(peer_dropped "$out" avdec)
  p_lost=$((mirror + decoder))
  p_drop=$((area + mirror + decoder))
  rm -f "$out"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
mb() { awk -v k="$1" 'BEGIN { printf "%.0f", k / 1024 }'; }

# compare LABEL FILE CPU_GOAL RSS_GOAL: the interleaved runs of both, printed
# (CPU_GOAL "-": the ratio is printed without one).
# Leaves the medians in zc zr zl pc pr pl.
compare() {
  local label=$1 file=$2 cpu_goal=$3 rss_goal=$4 i
  local zcs=() zrs=() zls=() zvs=() zos=() pcs=() prs=() pls=() pds=() pos=()
  for ((i = 0; i < job_runs; i++)); do
    zentara_run "$file"; zcs+=("$z_cpu"); zrs+=("$z_rss"); zls+=("$z_lost"); zvs+=("$z_vdrop"); zos+=("$z_own")
    peer_run "$file"; pcs+=("$p_cpu"); prs+=("$p_rss"); pls+=("$p_lost"); pds+=("$p_drop"); pos+=("$p_own")
  done
  zc=$(printf '%s\n' "${zcs[@]}" | median); zr=$(printf '%s\n' "${zrs[@]}" | median)
  zl=$(printf '%s\n' "${zls[@]}" | median); pc=$(printf '%s\n' "${pcs[@]}" | median)
  pr=$(printf '%s\n' "${prs[@]}" | median); pl=$(printf '%s\n' "${pls[@]}" | median)
  local zv pd zo po; zv=$(printf '%s\n' "${zvs[@]}" | median); pd=$(printf '%s\n' "${pds[@]}" | median)
  zo=$(printf '%s\n' "${zos[@]}" | median); po=$(printf '%s\n' "${pos[@]}" | median)
  echo "== same job, $label: 30 s H.264 (GOP 250, 3 B-frames), cores $job_cores, $job_threads decoding threads each, median of $job_runs interleaved runs"
  printf '  ZentaraSlave, mirror over monitor 1:          CPU %6.2f s  peak RSS %5s MB  mirror lost %s of %d (runs: %s), video area dropped %s\n' \
    "$zc" "$(mb "$zr")" "$zl" "$job_frames" "${zls[*]}" "$zv"
  printf '  gst-launch-1.0 tee, windows 502x283+1024x768: CPU %6.2f s  peak RSS %5s MB  1024x768 window lost %s (runs: %s), dropped anywhere %s\n' \
    "$pc" "$(mb "$pr")" "$pl" "${pls[*]}" "$pd"
  local cpu_note="goal <= $cpu_goal"
  [ "$cpu_goal" = - ] && cpu_note="no goal: at 4K the goal is frames, below"
  printf '  ratio CPU %s (%s)  peak RSS %s (goal <= %s)  (CPU runs: %s | %s)\n' \
    "$(ratio "$zc" "$pc")" "$cpu_note" "$(ratio "$zr" "$pr")" "$rss_goal" "${zcs[*]}" "${pcs[*]}"
  printf '  peak memory of its own (anonymous + shared, without the libraries'"'"' pages): %s MB against %s MB, ratio %s (no goal)\n' \
    "$(mb "$zo")" "$(mb "$po")" "$(ratio "$zo" "$po")"
}

bench_job() {
  command -v mpv >/dev/null && [ -x /usr/bin/time ] || { log "the same-job bench needs mpv and GNU time"; return 1; }
  make_clip job_480p.mp4 854 480 1500
  make_clip job_720p.mp4 1280 720 4000
  make_clip job_1080p.mp4 1920 1080 8000
  skip 4k || make_clip job_2160p.mp4 3840 2160 25000

  compare "1080p30" "$cache/job_1080p.mp4" 0.9 1.2
  local c1080=$zc
  echo "  frames lost to the mirror: $zl (goal 0)"

  echo "== same job, 1080p30 with one of the two cores kept busy by another process (one run each)"
  zentara_run "$cache/job_1080p.mp4" busy
  peer_run "$cache/job_1080p.mp4" busy
  printf '  ZentaraSlave: mirror lost %s of %d (goal 0), video area dropped %s; gst-launch-1.0: 1024x768 window lost %s, dropped anywhere %s\n' \
    "$z_lost" "$job_frames" "$z_vdrop" "$p_lost" "$p_drop"

  local c2160=
  if ! skip 4k; then
    compare "4K30" "$cache/job_2160p.mp4" - 1.2
    c2160=$zc
    printf '  frames lost to the mirror: %s; the gst-launch pair'"'"'s 1024x768 window: %s (goal: no more)\n' "$zl" "$pl"
  fi

  echo "== CPU per frame, ZentaraSlave with its mirror over monitor 1 (goal: grows no faster than the pixel count)"
  local z480 z720
  zentara_run "$cache/job_480p.mp4"; z480=$z_cpu
  zentara_run "$cache/job_720p.mp4"; z720=$z_cpu
  local base
  base=$(awk -v c="$z480" -v n=$job_frames 'BEGIN { print c / n }')
  for row in "480p 854 480 $z480" "720p 1280 720 $z720" "1080p 1920 1080 $c1080" ${c2160:+"4K 3840 2160 $c2160"}; do
    # shellcheck disable=SC2086
    set -- $row
    awk -v name="$1" -v w="$2" -v h="$3" -v c="$4" -v n=$job_frames -v base="$base" 'BEGIN {
      per = c / n; px = w * h / (854 * 480)
      printf "  %-5s %7.2f ms a frame  x%.2f of 480p for x%.2f the pixels  %s\n", name, per * 1000, per / base, px,
        (per / base <= px * 1.001 ? "(within the goal)" : "(faster than the pixels: goal missed)") }'
  done

  echo "== open to first frame in the video area and the mirror, against mpv --vo=x11 (1080p, median of $job_runs)"
  local zs=() ms=() i out t
  out=$(mktemp)
  for ((i = 0; i < job_runs; i++)); do
    taskset -c "$job_cores" "$build_dir/bench/slave_player" "$cache/job_1080p.mp4" --first-frame \
      >"$out" 2>/dev/null || true
    t=$(awk '$1 == "first_video_ms" { v = $2 } $1 == "first_mirror_ms" { m = $2 } END { if (v && m) print (v > m ? v : m) }' "$out")
    [ -n "$t" ] && zs+=("$t")
    # mpv's own clock starts as it starts; the line says when the first
    # frame was on screen.
    taskset -c "$job_cores" mpv --no-config --vo=x11 --ao=null --msg-time --msg-level=all=v --frames=1 \
      "$cache/job_1080p.mp4" >"$out" 2>&1 || true
    t=$(sed -nE 's/^\[ *([0-9.]+)\].*first video frame after restart shown.*/\1/p' "$out" | head -n 1)
    [ -n "$t" ] && ms+=("$(awk -v s="$t" 'BEGIN { printf "%.1f", s * 1000 }')")
  done
  rm -f "$out"
  if [ ${#zs[@]} -gt 0 ] && [ ${#ms[@]} -gt 0 ]; then
    local zm mm
    zm=$(printf '%s\n' "${zs[@]}" | median); mm=$(printf '%s\n' "${ms[@]}" | median)
    printf '  ZentaraSlave, "Apri Video" to the frame in both windows: %s ms (runs: %s); mpv start to first frame: %s ms (runs: %s); ratio %s (goal <= 1.5)\n' \
      "$zm" "${zs[*]}" "$mm" "${ms[*]}" "$(ratio "$zm" "$mm")"
  else
    log "first-frame runs gave no figures"
    return 1
  fi
}
