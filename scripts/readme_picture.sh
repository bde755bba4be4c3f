#!/usr/bin/env bash
# Makes docs/quillmere-demo.svg, the README's picture, from the real
# program's screen: `quillmere --demo` runs in tmux (a private server with
# its own socket folder and a temporary HOME), the mode picker gets "2",
# and once the built-in conversation has ended the pane is captured with
# its colours and drawn as SVG by screen_to_svg.py.
#   scripts/readme_picture.sh [build-folder]   (default: build)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
build="${1:-build}"
bin="$root/$build/bin/quillmere"
[ -x "$bin" ] || { echo "build quillmere first: $bin is missing" >&2; exit 1; }
tmp="$(mktemp -d)"
trap 'TMUX_TMPDIR="$tmp" tmux -L qm-picture kill-server 2>/dev/null || true; rm -rf "$tmp"' EXIT
t() { TMUX_TMPDIR="$tmp" HOME="$tmp" tmux -u -L qm-picture -f /dev/null "$@"; }

t new-session -d -s pic -x 100 -y 62 "TERM=xterm-256color COLORTERM=truecolor '$bin' --demo"
wait_for() {
  for _ in $(seq 600); do
    t capture-pane -p -t pic | grep -qF "$1" && return 0
    sleep 0.1
  done
  echo "timed out waiting for: $1" >&2
  exit 1
}
wait_for "Select a mode:"
t send-keys -t pic 2
wait_for '$0.012 saved'
sleep 0.3
mkdir -p "$root/docs"
t capture-pane -p -e -t pic | python3 "$here/screen_to_svg.py" 100 > "$root/docs/quillmere-demo.svg"
t send-keys -t pic C-c
echo "wrote docs/quillmere-demo.svg"
