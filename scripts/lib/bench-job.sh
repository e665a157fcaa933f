# The same-job comparisons of scripts/bench (sourced by it: uses $cache,
# $build_dir, log, median, skip, mark, at_most).
#
# "Same job": one decode shown in a window on monitor 0 and stretched over
# monitor 1. ZentaraSlave does it with its player window and its mirror full
# screen on monitor 1 (build/bench/slave_player: the program run as
# `ZentaraSlave --fullscreen-mirror FILE`, its two boxes answered at once).
# Its peers, each run as a user would run it:
#   - the pair: gst-launch-1.0 decoding once into a tee with two ximagesink
#     windows, 502x283 (the player's video area) and 1024x768 (monitor 1);
#   - mpv showing one window: --vo=x11, 1024x768 on monitor 1, stretched;
#   - decoding alone: the same decoder as ours (avdec_h264) into a
#     clock-synchronised fakesink, the floor of any player.
# Each process is pinned with taskset to the same two cores and measured whole
# (CPU seconds and peak RSS from its rusage, through GNU time); the programs
# alternate run by run and the medians are compared as ratios.
# shellcheck shell=bash

job_runs=${ZENTARA_BENCH_JOB_RUNS:-3}
job_cores=${ZENTARA_BENCH_CORES:-$(($(nproc) - 2)),$(($(nproc) - 1))}
job_frames=900 # 30 s at 30 frames per second
job_threads=$(taskset -c "$job_cores" nproc) # the decoders' frame threads

# All decode with as many frame threads as the cores they are pinned to, as
# on a two-core PC: ZentaraSlave sets its decoder so when the process is
# restricted to some CPUs, and the peers are given the same count (libav's own
# default counts the machine's configured CPUs: 16 threads here, some 175 MB
# of frames at 1080p). The gst-launch chains are what decodebin builds for
# these files (qtdemux ! multiqueue ! h264parse ! avdec_h264), written out so
# that their decoder can be given that count.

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
# prints "CPU_SECONDS PEAK_RSS_KB PEAK_OWN_KB PEAK_FILE_KB" of its whole
# process. RSS also counts the pages of the shared libraries it maps; PEAK_OWN
# is the most anonymous and shared memory (RssAnon + RssShmem: heap, frames,
# pictures shared with the X server) it held, PEAK_FILE the most pages of
# files (RssFile: the libraries' code and data), read from /proc every 50 ms.
# With measure_smaps set to a file name, the process's smaps at the most
# resident memory seen go there (see smaps_breakdown).
measure_smaps=
measure() {
  local out=$1 t tp pid= own=0 file=0 k v now nowfile peak=0; shift
  t=$(mktemp)
  taskset -c "$job_cores" /usr/bin/time -f '%U %S %M' -o "$t" "$@" >"$out" 2>&1 &
  tp=$!
  # Under set -e: neither a child not forked yet nor one just gone may end
  # this loop (and leave the program running unmeasured).
  while kill -0 "$tp" 2>/dev/null; do
    [ -n "$pid" ] || pid=$(pgrep -P "$tp" | head -n 1) || true
    if [ -n "$pid" ]; then
      now=0 nowfile=0
      { while read -r k v _; do
          case $k in RssAnon: | RssShmem:) now=$((now + v)) ;; RssFile:) nowfile=$v ;; esac
        done <"/proc/$pid/status"; } 2>/dev/null || true
      [ "$now" -le "$own" ] || own=$now
      [ "$nowfile" -le "$file" ] || file=$nowfile
      if [ -n "$measure_smaps" ] && [ $((now + nowfile)) -gt "$peak" ]; then
        peak=$((now + nowfile))
        cat "/proc/$pid/smaps" >"$measure_smaps.part" 2>/dev/null && mv -f "$measure_smaps.part" "$measure_smaps"
      fi
    fi
    sleep 0.05
  done
  wait "$tp" || true
  tail -n 1 "$t" | awk -v own="$own" -v file="$file" '{ printf "%.2f %d %d %d\n", $1 + $2, $3, own, file }'
  rm -f "$t"
}

# smaps_breakdown FILE: "HEAP BIG SHARED QT GST LIBAV OTHER" in MiB, the
# resident pages of an smaps file by what holds them: the allocator's heaps
# (the main one and the 64 MiB-aligned arenas of other threads: small
# allocations, and large ones once glibc's mmap threshold has grown past
# them), the other anonymous mappings (each a large allocation of its own:
# decoded frames, pictures, thread stacks), shared memory (pictures shared
# with the X server), and the files mapped (Qt's libraries, GStreamer's,
# libav's and every other).
smaps_breakdown() {
  awk '
    /^[0-9a-f]+-[0-9a-f]+ / {
      n = split($1, range, "-"); name = $6
      if (name == "" || name == "[heap]") {
        # An arena starts on a 64 MiB boundary.
        low = substr(range[1], length(range[1]) - 6)
        kind = (name == "[heap]" || low ~ /^[048c]000000$/) ? "heap" : "big"
      } else if (name ~ /^\/(memfd:|SYSV|dev\/shm)/) kind = "shared"
      else if (name ~ /libQt6/) kind = "qt"
      else if (name ~ /libgst/) kind = "gst"
      else if (name ~ /\/lib(avcodec|avformat|avutil|avfilter|swscale|swresample)/) kind = "libav"
      else if (name ~ /^\//) kind = "other"
      else kind = "big" # [stack], [vdso] and the like
      next
    }
    /^Rss:/ { kb[kind] += $2 }
    END { printf "%.0f %.0f %.0f %.0f %.0f %.0f %.0f\n", kb["heap"] / 1024, kb["big"] / 1024, kb["shared"] / 1024,
          kb["qt"] / 1024, kb["gst"] / 1024, kb["libav"] / 1024, kb["other"] / 1024 }' "$1"
}

# value FILE KEY: the value of a "KEY value" line.
value() { awk -v k="$2" '$1 == k { print $2; exit }' "$1"; }

# peer_dropped FILE ELEMENT-PREFIX: the most frames any element whose name
# starts so reported dropped in its quality-of-service messages (gst-launch -m).
peer_dropped() {
  grep -o "element \"$2[^\"]*\" (qos):.*dropped=(guint64)[0-9]*" "$1" 2>/dev/null |
    sed -E 's/.*dropped=\(guint64\)([0-9]+).*/\1/' | sort -n | tail -n 1 | awk '{ print $1 } END { if (!NR) print 0 }'
}

# busy_start / busy_stop: another process spinning on the second of the
# job's cores, as a busy PC's other programs would.
busy_pid=
busy_start() {
  taskset -c "${job_cores##*,}" sh -c 'while :; do :; done' &
  busy_pid=$!
}
busy_stop() {
  [ -n "$busy_pid" ] || return 0
  kill "$busy_pid"
  wait "$busy_pid" 2>/dev/null || true
  busy_pid=
}

# zentara_run FILE [busy]: one run of the slave; sets z_cpu z_rss z_own z_file
# z_lost (frames that never reached the mirror) z_vdrop (frames the video
# area's sink dropped) z_parts (smaps_breakdown at its peak).
zentara_run() {
  local out
  out=$(mktemp)
  [ "${2:-}" != busy ] || busy_start
  measure_smaps=$out.smaps
  read -r z_cpu z_rss z_own z_file < <(measure "$out" "$build_dir/bench/slave_player" "$1")
  measure_smaps=
  busy_stop
  z_parts=$(smaps_breakdown "$out.smaps" 2>/dev/null); rm -f "$out.smaps"
  local got; got=$(value "$out" mirror_frames)
  [ -n "$got" ] || { log "slave_player did not finish: $(tail -n 3 "$out")"; got=0; }
  z_lost=$((job_frames - got))
  z_vdrop=$(value "$out" video_dropped); z_vdrop=${z_vdrop:-0}
  rm -f "$out"
}

# The pair's chain up to its decoder, and decoding alone's.
gst_decode() { echo filesrc location="$1" ! qtdemux ! multiqueue ! h264parse ! avdec_h264 max-threads="$job_threads"; }

# peer_run FILE [busy]: one run of the gst-launch pair; sets p_cpu p_rss
# p_own p_lost (frames the 1024x768 window lost: its own drops and the
# decoder's) p_drop (dropped anywhere).
peer_run() {
  local out
  out=$(mktemp)
  [ "${2:-}" != busy ] || busy_start
  # shellcheck disable=SC2046 # the chain is words
  read -r p_cpu p_rss p_own _ < <(measure "$out" gst-launch-1.0 -m $(gst_decode "$1") ! tee name=t \
    t. ! queue ! videoscale ! videoconvert ! video/x-raw,width=502,height=283 ! ximagesink name=area \
    t. ! queue ! videoscale ! videoconvert ! video/x-raw,width=1024,height=768 ! ximagesink name=mirror)
  busy_stop
  grep -q 'Got EOS' "$out" || log "gst-launch-1.0 did not reach the end: $(tail -n 3 "$out")"
  local area mirror decoder
  area=$(peer_dropped "$out" area); mirror=$(peer_dropped "$out" mirror); decoder=$(peer_dropped "$out" avdec)
  p_lost=$((mirror + decoder))
  p_drop=$((area + mirror + decoder))
  rm -f "$out"
}

# mpv showing one window, the size of monitor 1 and on it, the picture
# stretched over it as the mirror's is; --vo=x11 draws with the CPU as the
# others do. Its frames dropped (by its video output and by its decoder) are
# told at its end by a script of the bench's own.
mpv_args() {
  echo --no-config --vo=x11 --ao=null --vd-lavc-threads="$job_threads" --geometry=1024x768+1024+0 --no-keepaspect
}
mpv_script=
make_mpv_script() {
  mpv_script=$cache/drops.lua # its messages are "[drops] ..."
  cat >"$mpv_script" <<'LUA'
local vo, decoder = 0, 0
mp.observe_property("frame-drop-count", "number", function(_, v) if v then vo = v end end)
mp.observe_property("decoder-frame-drop-count", "number", function(_, v) if v then decoder = v end end)
mp.register_event("shutdown", function() mp.msg.warn(string.format("dropped %d", vo + decoder)) end)
LUA
}

# mpv_run FILE: one run of mpv; sets m_cpu m_rss m_own m_file m_drop m_parts.
mpv_run() {
  local out
  out=$(mktemp)
  measure_smaps=$out.smaps
  # shellcheck disable=SC2046
  read -r m_cpu m_rss m_own m_file < <(measure "$out" mpv $(mpv_args) --script="$mpv_script" --msg-level=all=error,drops=warn "$1")
  measure_smaps=
  m_parts=$(smaps_breakdown "$out.smaps" 2>/dev/null); rm -f "$out.smaps"
  m_drop=$(sed -nE 's/.*dropped ([0-9]+).*/\1/p' "$out" | tail -n 1)
  [ -n "$m_drop" ] || { log "mpv did not say what it dropped: $(tail -n 3 "$out")"; m_drop='?'; }
  rm -f "$out"
}

# decode_run FILE: one run of decoding alone; sets d_cpu d_rss d_own d_file d_parts.
decode_run() {
  local out
  out=$(mktemp)
  measure_smaps=$out.smaps
  # shellcheck disable=SC2046
  read -r d_cpu d_rss d_own d_file < <(measure "$out" gst-launch-1.0 -m $(gst_decode "$1") ! fakesink sync=true)
  measure_smaps=
  d_parts=$(smaps_breakdown "$out.smaps" 2>/dev/null); rm -f "$out.smaps"
  grep -q 'Got EOS' "$out" || log "decoding alone did not reach the end: $(tail -n 3 "$out")"
  rm -f "$out"
}

# parts_median "PARTS" ...: each column's median over the runs' breakdowns.
parts_median() {
  printf '%s\n' "$@" | awk '{ for (i = 1; i <= NF; ++i) v[i, NR] = $i; if (NF > nf) nf = NF }
    END { for (i = 1; i <= nf; ++i) { n = 0; for (r = 1; r <= NR; ++r) if ((i, r) in v) c[++n] = v[i, r]
            for (a = 1; a <= n; ++a) for (b = a + 1; b <= n; ++b) if (c[b] < c[a]) { t = c[a]; c[a] = c[b]; c[b] = t }
            printf "%s%s", (i > 1 ? " " : ""), (n % 2 ? c[(n + 1) / 2] : (c[n / 2] + c[n / 2 + 1]) / 2) }
          print "" }'
}
# parts_line LABEL "HEAP BIG SHARED QT GST LIBAV OTHER": one breakdown, printed.
parts_line() {
  # shellcheck disable=SC2086
  set -- "$1" $2
  printf '    %-30s heap %4s  large allocations %4s  shared %3s | libraries: Qt %3s  GStreamer %3s  libav %3s  other %3s MB\n' \
    "$1" "${2:--}" "${3:--}" "${4:--}" "${5:--}" "${6:--}" "${7:--}" "${8:--}"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
mb() { awk -v k="$1" 'BEGIN { printf "%.0f", k / 1024 }'; }
med() { printf '%s\n' "$@" | median; }

# goal_line WHAT VALUE GOAL: a ratio and its goal (at most GOAL), marked.
goal_line() { printf '  %-52s %5s  (goal <= %s)  %s\n' "$1" "$2" "$3" "$(mark "$(at_most "$2" "$3")")"; }

# compare LABEL FILE PAIR_CPU_GOAL: the interleaved runs of all four,
# printed with the ratios and their goals (PAIR_CPU_GOAL "-": that ratio is
# printed without one). Leaves ZentaraSlave's CPU median in zc.
compare() {
  local label=$1 file=$2 pair_cpu_goal=$3 i
  local zcs=() zrs=() zls=() zvs=() zos=() zfs=() pcs=() prs=() pls=() pds=() pos=() mcs=() mrs=() mos=() mfs=() mds=()
  local dcs=() drs=() dos=() dfs=() zps=() mps=() dps=()
  for ((i = 0; i < job_runs; i++)); do
    zentara_run "$file"; zcs+=("$z_cpu"); zrs+=("$z_rss"); zls+=("$z_lost"); zvs+=("$z_vdrop"); zos+=("$z_own"); zfs+=("$z_file")
    zps+=("$z_parts")
    peer_run "$file"; pcs+=("$p_cpu"); prs+=("$p_rss"); pls+=("$p_lost"); pds+=("$p_drop"); pos+=("$p_own")
    mpv_run "$file"; mcs+=("$m_cpu"); mrs+=("$m_rss"); mos+=("$m_own"); mfs+=("$m_file"); mds+=("$m_drop")
    mps+=("$m_parts")
    decode_run "$file"; dcs+=("$d_cpu"); drs+=("$d_rss"); dos+=("$d_own"); dfs+=("$d_file")
    dps+=("$d_parts")
  done
  zc=$(med "${zcs[@]}")
  local zr zl zv zo pc pr pl pd po mc mr mo dc dr do_
  zr=$(med "${zrs[@]}"); zl=$(med "${zls[@]}"); zv=$(med "${zvs[@]}"); zo=$(med "${zos[@]}")
  pc=$(med "${pcs[@]}"); pr=$(med "${prs[@]}"); pl=$(med "${pls[@]}"); pd=$(med "${pds[@]}"); po=$(med "${pos[@]}")
  mc=$(med "${mcs[@]}"); mr=$(med "${mrs[@]}"); mo=$(med "${mos[@]}")
  dc=$(med "${dcs[@]}"); dr=$(med "${drs[@]}"); do_=$(med "${dos[@]}")
  echo "== same job, $label: 30 s H.264 (GOP 250, 3 B-frames), cores $job_cores, $job_threads decoding threads each, median of $job_runs interleaved runs"
  echo "  (peak RSS counts the pages of the libraries a process maps; own memory is its anonymous and shared memory)"
  printf '  %-46s CPU %6.2f s  peak RSS %4s MB  own %4s MB  %s\n' \
    "ZentaraSlave, player window + mirror:" "$zc" "$(mb "$zr")" "$(mb "$zo")" \
    "mirror lost $zl of $job_frames (runs: ${zls[*]}), video area dropped $zv (runs: ${zvs[*]})"
  printf '  %-46s CPU %6.2f s  peak RSS %4s MB  own %4s MB  %s\n' \
    "gst-launch-1.0 tee, 502x283 + 1024x768:" "$pc" "$(mb "$pr")" "$(mb "$po")" \
    "1024x768 window lost $pl (runs: ${pls[*]}), dropped anywhere $pd"
  printf '  %-46s CPU %6.2f s  peak RSS %4s MB  own %4s MB  %s\n' \
    "mpv --vo=x11, one window 1024x768:" "$mc" "$(mb "$mr")" "$(mb "$mo")" "dropped (runs): ${mds[*]}"
  printf '  %-46s CPU %6.2f s  peak RSS %4s MB  own %4s MB\n' \
    "decoding alone, avdec_h264 ! fakesink sync:" "$dc" "$(mb "$dr")" "$(mb "$do_")"
  echo "  CPU runs: ZentaraSlave ${zcs[*]} | pair ${pcs[*]} | mpv ${mcs[*]} | decoding ${dcs[*]}"
  if [ "$pair_cpu_goal" = - ]; then
    printf '  %-52s %5s  (no goal here: the goals are mpv'"'"'s and decoding alone'"'"'s)\n' "CPU against the pair" "$(ratio "$zc" "$pc")"
  else
    goal_line "CPU against the pair" "$(ratio "$zc" "$pc")" "$pair_cpu_goal"
  fi
  goal_line "CPU against mpv showing one window" "$(ratio "$zc" "$mc")" 0.9
  goal_line "CPU against decoding alone" "$(ratio "$zc" "$dc")" 1.2
  goal_line "peak RSS against the pair" "$(ratio "$zr" "$pr")" 1.2
  goal_line "peak RSS against mpv showing one window" "$(ratio "$zr" "$mr")" 1.1
  printf '  %-52s %5s  (no goal)\n' "own memory against mpv's" "$(ratio "$zo" "$mo")"
  # Where the memory goes: what this decoder costs any program before it
  # shows a thing, and what ZentaraSlave adds to it, in libraries' pages
  # (Qt and its X client libraries, beside GStreamer's and libav's) and in
  # memory of its own (its pictures, the frames its two branches hold, Qt's
  # heap and window stores).
  local zf mf df
  zf=$(med "${zfs[@]}"); mf=$(med "${mfs[@]}"); df=$(med "${dfs[@]}")
  printf '  %-52s %5s  (no goal: the floor of this decoder against mpv'"'"'s)\n' \
    "decoding alone's peak RSS against mpv's" "$(ratio "$dr" "$mr")"
  printf '  %-52s libraries %4s MB + own %4s MB; mpv %4s + %4s MB; ZentaraSlave %4s + %4s MB\n' \
    "peak memory, decoding alone:" "$(mb "$df")" "$(mb "$do_")" "$(mb "$mf")" "$(mb "$mo")" "$(mb "$zf")" "$(mb "$zo")"
  # The same peaks page by page (/proc/PID/smaps at the most resident
  # memory seen, medians of the runs): what the allocator's heaps hold, the
  # large allocations of their own (frames: a 1080p one is 3 MB, a 4K one
  # 12 MB), the pictures shared with the X server, and the libraries.
  echo "  where the peak resident memory is (smaps, medians):"
  parts_line "ZentaraSlave:" "$(parts_median "${zps[@]}")"
  parts_line "mpv, one window:" "$(parts_median "${mps[@]}")"
  parts_line "decoding alone:" "$(parts_median "${dps[@]}")"
  # Decoding alone plus the pages of Qt's libraries is what any Qt program
  # showing this decoder's frames holds before it keeps a frame of its own:
  # where that is above the goal, the goal is below what this stack reaches.
  local zqt
  zqt=$(parts_median "${zps[@]}" | awk '{ print $4 + 0 }')
  printf '  %-52s %5s  (no goal: decoding alone + %s MB of Qt'"'"'s libraries, against mpv'"'"'s peak RSS)\n' \
    "floor of a Qt player on this decoder" "$(ratio "$((${dr%.*} + zqt * 1024))" "$mr")" "$zqt"
  printf '  %-52s %5s  (goal 0; the pair'"'"'s 1024x768 window: %s)  %s\n' "frames lost, mirror + video area (median):" \
    "$((${zl%.*} + ${zv%.*}))" "$pl" "$(mark "$(at_most "$((${zl%.*} + ${zv%.*}))" 0)")"
}

# busy_compare LABEL FILE: one run each of ZentaraSlave and the pair with one
# of the two cores kept busy.
busy_compare() {
  echo "== same job, $1 with one of the two cores kept busy by another process (one run each)"
  zentara_run "$2" busy
  peer_run "$2" busy
  printf '  %-52s %5s  (goal 0; the pair'"'"'s 1024x768 window: %s, dropped anywhere %s)  %s\n' \
    "frames lost, mirror $z_lost + video area $z_vdrop:" "$((z_lost + z_vdrop))" "$p_lost" "$p_drop" \
    "$(mark "$(at_most "$((z_lost + z_vdrop))" 0)")"
}

# exec_to_line PATTERN CMD...: runs CMD pinned to the job's cores and prints
# the milliseconds from its exec until it printed a line holding PATTERN
# (nothing when it never did); CMD is stopped there.
exec_to_line() {
  local pattern=$1 t0 t= line fd pid; shift
  t0=${EPOCHREALTIME/./}
  exec {fd}< <(exec taskset -c "$job_cores" timeout 20 "$@" 2>&1)
  pid=$!
  while IFS= read -r -u "$fd" line; do
    if [[ $line == *"$pattern"* ]]; then
      t=${EPOCHREALTIME/./}
      break
    fi
  done
  kill "$pid" 2>/dev/null || true
  exec {fd}<&-
  wait "$pid" 2>/dev/null || true
  [ -z "$t" ] || awk -v d=$((t - t0)) 'BEGIN { printf "%.1f\n", d / 1000 }'
}

# first_frames FILE: exec to the first frame shown, every program timed from
# its exec: ZentaraSlave to the frame in both its windows (it reads the
# bench's clock from ZENTARA_BENCH_EXEC_US), mpv to its "first video frame
# shown" line, the pair to its "PREROLLED" line (both windows drew their
# first frame).
first_frames() {
  local zs=() ms=() ps=() i out t
  out=$(mktemp)
  for ((i = 0; i < job_runs; i++)); do
    ZENTARA_BENCH_EXEC_US=${EPOCHREALTIME/./} taskset -c "$job_cores" "$build_dir/bench/slave_player" "$1" --first-frame \
      >"$out" 2>/dev/null || true
    t=$(awk '$1 == "first_video_ms" { v = $2 } $1 == "first_mirror_ms" { m = $2 } END { if (v && m) print (v > m ? v : m) }' "$out")
    [ -n "$t" ] && zs+=("$t")
    # shellcheck disable=SC2046
    t=$(exec_to_line "first video frame after restart shown" mpv $(mpv_args) --msg-level=all=error,cplayer=v --frames=1 "$1")
    [ -n "$t" ] && ms+=("$t")
    # shellcheck disable=SC2046
    t=$(exec_to_line "Pipeline is PREROLLED" gst-launch-1.0 $(gst_decode "$1") ! tee name=t \
      t. ! queue ! videoscale ! videoconvert ! video/x-raw,width=502,height=283 ! ximagesink \
      t. ! queue ! videoscale ! videoconvert ! video/x-raw,width=1024,height=768 ! ximagesink)
    [ -n "$t" ] && ps+=("$t")
  done
  rm -f "$out"
  echo "== exec to the first frame shown, 1080p, cores $job_cores, median of $job_runs interleaved runs"
  if [ ${#zs[@]} -eq 0 ] || [ ${#ms[@]} -eq 0 ]; then
    log "first-frame runs gave no figures"
    echo "  no figures  (goal <= 1.0 of mpv's)  $(mark 0)"
    return 1
  fi
  local zm mm pm=n/a
  zm=$(med "${zs[@]}"); mm=$(med "${ms[@]}")
  [ ${#ps[@]} -eq 0 ] || pm=$(med "${ps[@]}")
  printf '  ZentaraSlave FILE, its boxes answered at once, to the frame in both windows: %s ms (runs: %s)\n' "$zm" "${zs[*]}"
  printf '  mpv --vo=x11 FILE, to its first frame: %s ms (runs: %s)\n' "$mm" "${ms[*]}"
  printf '  gst-launch-1.0 pair, to the first frame in both windows: %s ms (runs: %s)\n' "$pm" "${ps[*]}"
  goal_line "first frame against mpv's" "$(ratio "$zm" "$mm")" 1.0
}

bench_job() {
  command -v mpv >/dev/null && [ -x /usr/bin/time ] || { log "the same-job bench needs mpv and GNU time"; return 1; }
  make_mpv_script
  make_clip job_480p.mp4 854 480 1500
  make_clip job_720p.mp4 1280 720 4000
  make_clip job_1080p.mp4 1920 1080 8000
  skip 4k || make_clip job_2160p.mp4 3840 2160 25000

  compare "1080p30" "$cache/job_1080p.mp4" 0.9
  local c1080=$zc
  busy_compare "1080p30" "$cache/job_1080p.mp4"

  local c2160=
  if ! skip 4k; then
    compare "4K30" "$cache/job_2160p.mp4" -
    c2160=$zc
    busy_compare "4K30" "$cache/job_2160p.mp4"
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
        (per / base <= px * 1.001 ? "[met]" : "[MISSED]") }'
  done

  first_frames "$cache/job_1080p.mp4"
}
