#!/usr/bin/env bash
# Runs bench_richtext and the Python reference on the same inputs and
# prints: name, ours (µs), reference (µs), ratio. Usage: compare_richtext.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: compare_richtext.sh BUILD_DIR}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
bin="$build/bin/bench_richtext"
[ -x "$bin" ] || { echo "no $bin: build with -DQM_BENCH=ON" >&2; exit 1; }

# The reference needs Rich: prefer the python3 that can import it.
py=""
for cand in python3 /usr/bin/python3; do
  if command -v "$cand" >/dev/null 2>&1 && "$cand" -c 'import rich' 2>/dev/null; then py=$cand; break; fi
done
[ -n "$py" ] || { echo "no python3 with rich (install python3-rich)" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$bin" --benchmark_format=json --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  >"$tmp/ours.json"
"$py" "$here/reference_richtext.py" >"$tmp/ref.json"

python3 - "$tmp/ours.json" "$tmp/ref.json" <<'PY'
import json, sys
ours = json.load(open(sys.argv[1]))
ref = json.load(open(sys.argv[2]))
scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}
medians = {}
for b in ours["benchmarks"]:
    if b.get("aggregate_name") == "median":
        medians[b["run_name"]] = b["real_time"] * scale[b.get("time_unit", "ns")]
print(f"{'benchmark':34} {'ours (us)':>12} {'reference (us)':>15} {'ratio':>9}")
worst = None
for name, ref_us in ref.items():
    us = medians.get(name)
    if us is None:
        print(f"{name:34} {'missing':>12} {ref_us:15.1f}")
        continue
    ratio = ref_us / us if us > 0 else float("inf")
    worst = ratio if worst is None else min(worst, ratio)
    print(f"{name:34} {us:12.2f} {ref_us:15.1f} {ratio:8.0f}x")
if worst is not None:
    print(f"slowest ratio: {worst:.0f}x (target: 30x)")
PY
