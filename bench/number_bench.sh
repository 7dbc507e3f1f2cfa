#!/usr/bin/env bash
# Times `quillmark number`, with a full and with an incremental save, against
# `qpdf IN OUT` (a plain rewrite, the floor) on generated documents, in the
# same run, and prints the ratios of time and peak memory and the bytes the
# numbering adds a page. Usage: bench/number_bench.sh [PAGES...]   (default: 1000 10000 100000)
# QUILLMARK=path/to/quillmark and RUNS=n (best of n, default 3) override.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
quillmark="${QUILLMARK:-$here/../build-release/bin/quillmark}"
runs="${RUNS:-3}"
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1000 10000 100000)
. "$here/measure.sh"

printf "%8s %-11s %8s %8s %7s %9s %9s %7s %9s\n" pages save "qpdf s" "number s" "time×" "qpdf MiB" "numb MiB" "mem×" "B/page"
declare -A number_time
for n in "${sizes[@]}"; do
  in="$work/in-$n.pdf"
  python3 "$here/make_pages.py" "$n" "$in"
  read -r qt qm < <(measure qpdf "$in" "$work/plain.pdf")
  for mode in full incremental; do
    flag=--full-save
    [ "$mode" = incremental ] && flag=--incremental
    read -r nt nm < <(measure "$quillmark" number $flag "$in" "$work/numbered.pdf")
    [ "$mode" = full ] && number_time[$n]=$nt
    added=$(( $(stat -c %s "$work/numbered.pdf") - $(stat -c %s "$in") ))
    awk -v n="$n" -v mode="$mode" -v qt="$qt" -v nt="$nt" -v qm="$qm" -v nm="$nm" -v added="$added" 'BEGIN {
      printf "%8d %-11s %8.2f %8.2f %7.2f %9.1f %9.1f %7.2f %9.0f\n", n, mode, qt, nt, nt / qt, qm / 1024, nm / 1024, nm / qm, added / n }'
  done
done
if [ -n "${number_time[10000]:-}" ] && [ -n "${number_time[100000]:-}" ]; then
  awk -v a="${number_time[10000]}" -v b="${number_time[100000]}" 'BEGIN { printf "growth 100k/10k: %.2f\n", b / a }'
fi
