#!/usr/bin/env bash
# Side by side: our Markdown renderer against Python Rich doing the same
# work (render a typical reply to a 92-column truecolor console, decode each
# line back). Both sides report CPU time, medians of 5 repetitions.
# Usage: bench/compare_markdown.sh BUILD_DIR
set -euo pipefail
BUILD_DIR=${1:-build-bench}
HERE=$(cd "$(dirname "$0")" && pwd)
BIN="$BUILD_DIR/bin/bench_markdown"
PY=/usr/bin/python3
[ -x "$PY" ] || PY=python3
if [ ! -x "$BIN" ]; then
  echo "compare_markdown: $BIN not built" >&2
  exit 1
fi
if ! "$PY" -c 'import rich' 2>/dev/null; then
  echo "compare_markdown: python3-rich is not installed; skipping the comparison" >&2
  exit 0
fi
ours=$(mktemp)
trap 'rm -f "$ours"' EXIT
"$BIN" --benchmark_format=json --benchmark_repetitions=5 --benchmark_report_aggregates_only=true >"$ours"
rich=$("$PY" "$HERE/reference_markdown.py" 5)
"$PY" - "$ours" "$rich" <<'PYEOF'
import json, sys
ours = json.load(open(sys.argv[1]))
rich = {}
for line in sys.argv[2].splitlines():
    r = json.loads(line)
    rich[r["name"]] = r["us"]
scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}
print(f"{'benchmark (CPU time)':<32} {'ours µs':>12} {'Rich µs':>12} {'ratio':>10}")
for b in ours["benchmarks"]:
    if b.get("aggregate_name") != "median":
        continue
    name = b["run_name"]
    us = b["cpu_time"] * scale[b["time_unit"]]
    if name in rich:
        print(f"{name:<32} {us:>12.1f} {rich[name]:>12.1f} {rich[name] / us:>9.0f}x")
    else:
        print(f"{name:<32} {us:>12.1f} {'-':>12} {'-':>10}")
PYEOF
