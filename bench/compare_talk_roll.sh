#!/usr/bin/env bash
# Side by side: the transcript's replay of a 1,000-entry history at 120
# columns (bench_talk_roll) against Python Rich doing the same replay
# (reference_talk_roll.py) on the very history the benchmark uses. Both
# sides report CPU time, medians of 5 repetitions.
# Usage: bench/compare_talk_roll.sh BUILD_DIR
set -euo pipefail
BUILD_DIR=${1:-build-bench}
HERE=$(cd "$(dirname "$0")" && pwd)
BIN="$BUILD_DIR/bin/bench_talk_roll"
PY=/usr/bin/python3
[ -x "$PY" ] || PY=python3
if [ ! -x "$BIN" ]; then
  echo "compare_talk_roll: $BIN not built" >&2
  exit 1
fi
if ! "$PY" -c 'import rich' 2>/dev/null; then
  echo "compare_talk_roll: python3-rich is not installed; skipping the comparison" >&2
  exit 0
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
QM_TALK_ROLL_DUMP="$tmp/history.jsonl" "$BIN"
"$BIN" --benchmark_filter='Rerender' --benchmark_format=json --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true >"$tmp/ours.json"
rich=$("$PY" "$HERE/reference_talk_roll.py" "$tmp/history.jsonl" 5)
"$PY" - "$tmp/ours.json" "$rich" <<'PYEOF'
import json, sys
ours = json.load(open(sys.argv[1]))
rich = {}
for line in sys.argv[2].splitlines():
    r = json.loads(line)
    rich[r["name"]] = r["us"]
scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
print(f"{'benchmark (CPU time)':<32} {'ours ms':>10} {'Rich ms':>10} {'ratio':>8}")
for b in ours["benchmarks"]:
    if b.get("aggregate_name") != "median":
        continue
    name = b["run_name"]
    ms = b["cpu_time"] * scale[b["time_unit"]]
    if name in rich:
        print(f"{name:<32} {ms:>10.2f} {rich[name] / 1000:>10.1f} {rich[name] / 1000 / ms:>7.0f}x")
    else:
        print(f"{name:<32} {ms:>10.2f} {'-':>10} {'-':>8}")
PYEOF
