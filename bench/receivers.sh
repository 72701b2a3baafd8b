#!/usr/bin/env bash
# Runs the receiver benchmark: every receiver under every load, RUNS times,
# interleaved so that a run's receivers share the machine's mood, then prints
# min/median/max per receiver and load and the ratios of the medians.
#   bench/receivers.sh BUILD_DIR     (scripts/bench.sh runs it; the entry point)
# Environment: QW_BENCH_RUNS (3), QW_BENCH_COUNT (writes per run, 200000),
# QW_BENCH_MEMORY_COUNT (writes of the memory run, 1000000), QW_BENCH_ONLY
# (a receiver list, for a quick look: floor floor-log quillward
# quillward-beside auditd auditd-noflush), QW_BENCH_RESULTS (raw lines kept
# here). quillward-beside (the daemon reading the multicast copy beside
# auditd, which paces the writers) runs where every write is a complaint.
# floor-log and quillward run on both channels, the system log and standard
# error (quillward --debug); floor-log only in the modes where every write is
# a complaint, since it logs every event. QW_BENCH_BACKLOG=LIMIT:WAIT runs
# every receiver but quillward (which sets its own) under that backlog limit
# and wait in ticks instead of the kernel's defaults.
set -euo pipefail
build=$(realpath "$1")
runs=${QW_BENCH_RUNS:-3}
count=${QW_BENCH_COUNT:-200000}
memory_count=${QW_BENCH_MEMORY_COUNT:-1000000}
receivers=(${QW_BENCH_ONLY:-floor floor-log quillward quillward-beside auditd auditd-noflush})
runner=$build/bench/quillward-bench-run
# On the disk: the reference runs watch here. No dot in the name: a path whose
# last dot is followed by a long mixed-case tail looks temporary to the daemon.
scratch=$(mktemp -d /var/tmp/quillward-bench-XXXXXX)
results=${QW_BENCH_RESULTS:-$scratch/results.txt}
: > "$results"

# Each run restores the audit state itself; this catches a run that was killed.
finish() {
  # Rules of a run that could not clean up watch directories below $scratch.
  flock /run/lock/quillward-audit.lock bash -c '
    auditctl -l | grep -F -- "dir=$1/" | while read -r add rule; do
      auditctl -d $rule >/dev/null 2>&1 || true
    done' rules "$scratch" || true
  "$runner" --restore || echo "bench: could not restore the audit state" >&2
  rm -rf "$scratch"
}
trap finish EXIT
trap 'exit 130' INT TERM

one_run() {  # receiver[:channel] mode writers fs count [tag]
  local line receiver=${1%%:*} channel=syslog
  [[ $1 == *:* ]] && channel=${1#*:}
  if line=$("$runner" --receiver "$receiver" --channel "$channel" --mode "$2" --writers "$3" --fs "$4" --count "$5" \
      --scratch "$scratch" --quillward "$build/quillward" --floor "$build/bench/quillward-bench-floor" \
      ${QW_BENCH_BACKLOG:+--backlog "$QW_BENCH_BACKLOG"}); then
    echo "$line ${6:-}" >> "$results"
  else
    echo "bench: run failed: $1 $2 writers=$3 fs=$4: $line" >&2
    echo "$line failed=1" >> "$results"
  fi
  printf '.' >&2
}

# The runs of one load: each receiver, floor-log and quillward on both channels.
load_runs() {  # mode writers fs count
  local r
  for r in "${receivers[@]}"; do
    case $r in
      floor-log) [ "$1" = cycle10 ] || { one_run floor-log:syslog "$@"; one_run floor-log:stderr "$@"; } ;;
      quillward) one_run quillward:syslog "$@"; one_run quillward:stderr "$@" ;;
      quillward-beside) [ "$1" = cycle10 ] || one_run quillward-beside:syslog "$@" ;;
      *) one_run "$r" "$@" ;;
    esac
  done
}

echo "bench: $runs runs of $count writes; raw figures in $results" >&2
for run in $(seq "$runs"); do
  for writers in 1 8; do
    for mode in distinct cycle11 cycle10; do load_runs "$mode" "$writers" tmpfs "$count"; done
  done
  # The reference on the disk's file system, to the system log.
  for r in "${receivers[@]}"; do
    case $r in floor-log|quillward-beside) ;; *) one_run "$r" distinct 1 disk "$count" ;; esac
  done
done
# Memory after start-up and after a million events.
for r in "${receivers[@]}"; do
  case $r in
    quillward) one_run quillward:syslog distinct 1 tmpfs "$memory_count" memory=1 ;;
    auditd) one_run "$r" distinct 1 tmpfs "$memory_count" memory=1 ;;
  esac
done
echo >&2

awk -v memory_count="$memory_count" '
function field(name,   i, kv) {
  for (i = 1; i <= NF; i++) { split($i, kv, "="); if (kv[1] == name) return kv[2] }
  return ""
}
function sorted_stats(list,   n, a, i, j, t) {
  n = split(list, a, " ")
  for (i = 2; i <= n; i++) { t = a[i] + 0; for (j = i - 1; j >= 1 && a[j] + 0 > t; j--) a[j + 1] = a[j]; a[j + 1] = t }
  median = (n % 2) ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  lo = a[1]; hi = a[n]; return n
}
{
  key = field("fs") " " field("writers") " " field("mode")
  r = field("receiver")
  if (field("channel") != "" && field("channel") != "-") r = r "/" field("channel")
  if (field("memory") == "1") {
    mem[r] = sprintf("%-15s rss %6d -> %6d KiB   private %6d -> %6d KiB   (%+d KiB)", r,
      field("rss_start_kb"), field("rss_end_kb"), field("private_start_kb"), field("private_end_kb"),
      field("private_end_kb") - field("private_start_kb"))
    next
  }
  # A run that lost records or complaints but finished and gave the kernel
  # back is a figure all the same; only the others are left out.
  if (field("failed") == "1" && !(field("complete") == "1" && field("restored") == "1")) {
    failed[key " " r]++; next
  }
  if (!(key in seen)) { seen[key] = 1; keys[++nkeys] = key }
  if (!((key, r) in has)) { has[key, r] = 1 }
  cpu[key, r] = cpu[key, r] " " field("cpu_us_per_event")
  wall[key, r] = wall[key, r] " " field("wall_s")
  lost[key, r] = lost[key, r] " " field("lost")
  counted[key, r] = counted[key, r] " " field("counted")
  warned[key, r] = warned[key, r] " " (field("dropped_warned") + field("missed_warned"))
  if (!(r in rseen)) { rseen[r] = 1; rs[++nrs] = r }
}
END {
  printf "%-26s %-15s %24s %24s %16s %22s %14s\n", "load (fs writers mode)", "receiver",
    "CPU us/event min/med/max", "writers wall s min/med/max", "lost min/max", "counted (median)",
    "warned max"
  for (k = 1; k <= nkeys; k++) {
    key = keys[k]
    for (i = 1; i <= nrs; i++) {
      r = rs[i]
      if (!((key, r) in has)) continue
      sorted_stats(cpu[key, r]); c = sprintf("%.2f/%.2f/%.2f", lo, median, hi); cm[r] = median
      sorted_stats(wall[key, r]); w = sprintf("%.2f/%.2f/%.2f", lo, median, hi); wm[r] = median
      sorted_stats(lost[key, r]); l = sprintf("%d/%d", lo, hi); lm[r] = hi
      sorted_stats(warned[key, r]); wa = hi
      n = sorted_stats(counted[key, r]); printf "%-26s %-15s %24s %24s %16s %22s %14s  (%d runs%s)\n", key, r, c, w, l,
        (median < 0 ? "-" : median), (r ~ /^quillward/ ? wa : "-"), n, ((key " " r) in failed ? ", " failed[key " " r] " failed" : "")
    }
    # Without complaints (cycle10) quillward is held to the plain floor; where
    # every write is a complaint, to the floor + log of the same channel.
    split(key, kf, " "); complaining = kf[3] != "cycle10"; eight = kf[2] == 8
    for (ch = 1; ch <= 2; ch++) {
      q = "quillward/" (ch == 1 ? "syslog" : "stderr")
      f = complaining ? "floor-log/" (ch == 1 ? "syslog" : "stderr") : "floor"
      if (!(cm[q] > 0 && cm[f] > 0)) continue
      cr = cm[q] / cm[f]; wr = wm[q] / wm[f]
      goal = sprintf("cpu %s", cr <= 1.1 ? "met" : "MISSED")
      if (eight) goal = goal sprintf(", wall %s", wr <= 1.1 ? "met" : "MISSED")
      goal = goal sprintf(", lost %s", lm[q] == 0 ? "met" : "MISSED")
      # Eight writers outrun any receiver: their figures count only when the
      # receivers held them rather than dropping records.
      if (eight && (lm[q] > 0 || lm[f] > 0)) goal = goal " (not counted: records lost)"
      printf "  %-20s / %-17s cpu %.2f wall %.2f   goals (cpu <= 1.1x%s, lost 0): %s\n", q, f, cr, wr,
        (eight ? ", wall <= 1.1x" : ""), goal
    }
    q = "quillward/syslog"
    line = ""
    if (cm["auditd"] > 0 && cm[q] > 0) line = line sprintf("  /auditd cpu %.2f wall %.2f", cm[q] / cm["auditd"], wm[q] / wm["auditd"])
    if (cm["auditd-noflush"] > 0 && cm[q] > 0) line = line sprintf("  /auditd-noflush cpu %.2f wall %.2f", cm[q] / cm["auditd-noflush"], wm[q] / wm["auditd-noflush"])
    if (line != "") print "  " q line
    delete cm; delete wm; delete lm
  }
  print ""
  print "memory after start-up -> after " memory_count " events (one run):"
  for (r in mem) print "  " mem[r]
}' "$results"
