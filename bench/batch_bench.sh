#!/usr/bin/env bash
# Times a batch run against single runs: `quillmark number --jobs J --out-dir`
# over N small generated documents, against N runs of `quillmark number IN OUT`
# one after another, and checks that both give the same output files byte for
# byte. Prints both times, their ratio and the cores used.
# Usage: bench/batch_bench.sh [N] [J]   (default: 200 documents, 8 jobs)
# QUILLMARK=path/to/quillmark, PAGES=n (pages a document, default 4) and
# RUNS=n (best of n, default 3) override.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
quillmark="${QUILLMARK:-$here/../build-release/bin/quillmark}"
count="${1:-200}"
jobs="${2:-8}"
pages="${PAGES:-4}"
runs="${RUNS:-3}"
[ -x "$quillmark" ] || { echo "no quillmark at $quillmark (build first)" >&2; exit 1; }
command -v python3 >/dev/null || { echo "python3 is needed" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in" "$work/single" "$work/batch"
for i in $(seq -w 1 "$count"); do python3 "$here/make_pages.py" "$pages" "$work/in/doc-$i.pdf"; done

now() { date +%s.%N; }

# Best (lowest) wall time in seconds of a shell function over RUNS runs.
best() {
  local best_t="" start end t
  for _ in $(seq "$runs"); do
    start=$(now)
    "$@"
    end=$(now)
    t=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')
    if [ -z "$best_t" ] || awk "BEGIN{exit !($t < $best_t)}"; then best_t=$t; fi
  done
  echo "$best_t"
}

singles() {
  rm -f "$work"/single/*
  for f in "$work"/in/*.pdf; do "$quillmark" number "$f" "$work/single/$(basename "$f")" 2>/dev/null; done
}
batch() {
  rm -f "$work"/batch/*
  "$quillmark" number --jobs "$jobs" --out-dir "$work/batch" "$work"/in/*.pdf 2>/dev/null
}

single_t=$(best singles)
batch_t=$(best batch)

# The same files, byte for byte.
python3 - "$work/single" "$work/batch" <<'PY'
import os, sys
a, b = sys.argv[1], sys.argv[2]
names = sorted(os.listdir(a))
if names != sorted(os.listdir(b)):
    sys.exit("the batch wrote other files than the single runs")
for n in names:
    if open(os.path.join(a, n), "rb").read() != open(os.path.join(b, n), "rb").read():
        sys.exit("differs: " + n)
print(f"{len(names)} outputs identical")
PY

cores=$(nproc)
printf "%9s %6s %6s %10s %10s %7s\n" documents jobs cores "single s" "batch s" "ratio"
awk -v n="$count" -v j="$jobs" -v c="$cores" -v s="$single_t" -v b="$batch_t" 'BEGIN {
  printf "%9d %6d %6d %10.2f %10.2f %7.3f\n", n, j, c, s, b, b / s }'
