#!/usr/bin/env bash
# Times the commands, each in the save modes users choose, against `qpdf IN
# OUT` (a plain rewrite of the same input: the yardstick) on generated
# documents, in one run, and prints per row the ratios of time and peak
# memory, and the bytes a changed page adds to the file. The inputs:
#   plain      pages with text only
#   links      every page a link, two of three a note (make_pages.py --annots)
#   freetext   one FreeText with rich text a page (--freetext)
#   xrefstm    the same with a cross-reference stream and object streams
#   crowd      one page of N FreeText annotations, a tenth of them tagged
#              "aPage" with pop-ups: remove-tagged is compared with number on
#              the same file (the "vs number" line), not only with qpdf
# Usage: bench/commands_bench.sh [PAGES...]   (default: 10000 100000)
# QUILLMARK=path/to/quillmark (default: the release build, built first) and
# RUNS=n (best of n, default 3) override.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
if [ -z "${QUILLMARK:-}" ]; then "$here/../scripts/build" release; fi
quillmark="${QUILLMARK:-$here/../build-release/bin/quillmark}"
runs="${RUNS:-3}"
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(10000 100000)
. "$here/measure.sh"

# input name -> make_pages.py options
declare -A shape=([plain]="" [links]="--annots" [freetext]="--freetext" [xrefstm]="--freetext --xref-stream")
# input | command and options (OUT: the output file, none for export-contents)
rows=(
  "plain|number --full-save"
  "plain|number --incremental"
  "links|number --incremental"
  "links|delete-unannotated-pages --full-save"
  "links|delete-unannotated-pages --incremental"
  "freetext|export-contents"
  "freetext|change-font --incremental"
  "freetext|number --incremental"
  "xrefstm|number --incremental"
)

printf "%8s %-9s %-44s %8s %8s %7s %9s %9s %7s %8s\n" pages input command "qpdf s" "ours s" "time×" "qpdf MiB" "ours MiB" "mem×" "B/page"
declare -A row_time
for n in "${sizes[@]}"; do
  declare -A qpdf_t=() qpdf_m=()
  for input in "${!shape[@]}"; do
    # shellcheck disable=SC2086
    python3 "$here/make_pages.py" "$n" "$work/$input.pdf" ${shape[$input]}
  done
  for row in "${rows[@]}"; do
    input=${row%%|*}
    cmd=${row#*|}
    in="$work/$input.pdf"
    if [ -z "${qpdf_t[$input]:-}" ]; then
      read -r qpdf_t[$input] qpdf_m[$input] < <(measure qpdf "$in" "$work/plain-out.pdf")
    fi
    out=("$work/out.pdf")
    [ "${cmd%% *}" = export-contents ] && out=()
    rm -f "$work/out.pdf"
    # shellcheck disable=SC2086
    read -r t m < <(measure "$quillmark" $cmd "$in" "${out[@]}")
    added=0
    [ -f "$work/out.pdf" ] && added=$(( $(stat -c %s "$work/out.pdf") - $(stat -c %s "$in") ))
    row_time["$n|$row"]=$t
    awk -v n="$n" -v input="$input" -v cmd="$cmd" -v qt="${qpdf_t[$input]}" -v t="$t" -v qm="${qpdf_m[$input]}" \
        -v m="$m" -v added="$added" 'BEGIN {
      printf "%8d %-9s %-44s %8.2f %8.2f %7.2f %9.1f %9.1f %7.2f %8.0f\n", n, input, cmd, qt, t, t / qt, qm / 1024, m / 1024, m / qm, added / n }'
  done
  # The tagged removal against the numbering of the same crowded page.
  crowd=$n
  python3 "$here/make_pages.py" 1 "$work/crowd.pdf" --crowd "$crowd"
  read -r nt _ < <(measure "$quillmark" number --full-save "$work/crowd.pdf" "$work/out.pdf")
  read -r rt _ < <(measure "$quillmark" remove-tagged --full-save "$work/crowd.pdf" "$work/out.pdf")
  awk -v a="$crowd" -v nt="$nt" -v rt="$rt" 'BEGIN {
    printf "crowd: %d FreeText on one page, a tenth tagged: number %.2f s, remove-tagged %.2f s, vs number %.2f\n", a, nt, rt, rt / nt }'
  unset qpdf_t qpdf_m
done
if [ ${#sizes[@]} -ge 2 ]; then
  first=${sizes[0]}
  last=${sizes[-1]}
  for row in "${rows[@]}"; do
    awk -v a="${row_time[$first|$row]}" -v b="${row_time[$last|$row]}" -v row="$row" -v f="$first" -v l="$last" \
      'BEGIN { printf "growth %d/%d %-48s %.2f\n", l, f, row, b / a }'
  done
fi
