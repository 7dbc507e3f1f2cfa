#!/usr/bin/env bash
# Times `quillmark delete-unannotated-pages` against `qpdf IN OUT` (a plain rewrite
# of every page) on generated documents whose every third page holds only a
# link (the others a link and a note), so that the deletion removes every
# third page, one call each, and writes two thirds of them. Prints the ratios
# of time and peak memory, and the growth from 10,000 to 100,000 pages.
# Usage: bench/delete_bench.sh [PAGES...]   (default: 1000 10000 100000)
# QUILLMARK=path/to/quillmark, RUNS=n (best of n, default 3) and FLAT=1 (every
# page straight under the root of the page tree) change what it runs.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
quillmark="${QUILLMARK:-$here/../build-release/bin/quillmark}"
runs="${RUNS:-3}"
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1000 10000 100000)
. "$here/measure.sh"
shape=(--annots)
[ "${FLAT:-0}" = 1 ] && shape+=(--flat)

printf "%8s %10s %10s %7s %10s %10s %7s\n" pages "qpdf s" "delete s" "time×" "qpdf MiB" "delete MiB" "mem×"
declare -A delete_time
for n in "${sizes[@]}"; do
  in="$work/in-$n.pdf"
  python3 "$here/make_pages.py" "$n" "$in" "${shape[@]}"
  read -r qt qm < <(measure qpdf "$in" "$work/plain.pdf")
  read -r dt dm < <(measure "$quillmark" delete-unannotated-pages "$in" "$work/deleted.pdf")
  # The pages the tree holds, walked and as its root counts them.
  walked=$(qpdf --show-pages "$work/deleted.pdf" | grep -c '^page ')
  counted=$(qpdf --show-npages "$work/deleted.pdf")
  expected=$((n - n / 3))
  [ "$walked" -eq "$expected" ] && [ "$counted" -eq "$expected" ] ||
    { echo "$n pages: $walked left ($counted counted), expected $expected" >&2; exit 1; }
  delete_time[$n]=$dt
  awk -v n="$n" -v qt="$qt" -v dt="$dt" -v qm="$qm" -v dm="$dm" 'BEGIN {
    printf "%8d %10.2f %10.2f %7.2f %10.1f %10.1f %7.2f\n", n, qt, dt, dt / qt, qm / 1024, dm / 1024, dm / qm }'
done
if [ -n "${delete_time[10000]:-}" ] && [ -n "${delete_time[100000]:-}" ]; then
  awk -v a="${delete_time[10000]}" -v b="${delete_time[100000]}" 'BEGIN { printf "growth 100k/10k: %.2f\n", b / a }'
fi
