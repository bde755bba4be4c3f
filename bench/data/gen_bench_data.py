#!/usr/bin/env python3
"""Writes the inputs that bench/richtext.cpp and bench/reference_richtext.py
both time, so the two sides measure the same bytes.

  paragraph.txt     ~10 KB of prose (one paragraph) for the word fill
  truecolor.ansi    60 lines of truecolor terminal output (Markdown and
                    highlighted code as Rich renders them)
  screen_markup.txt a longer screen of mixed console markup

Needs python3-rich (Debian's package). Deterministic: a fixed seed.
"""
import io
import os
import random

from rich.console import Console
from rich.markdown import Markdown
from rich.syntax import Syntax

HERE = os.path.dirname(os.path.abspath(__file__))

WORDS = ("the model server answers every request with a stream of tokens while the transcript "
         "widget wraps each completed line to the width of the terminal and keeps the rest for "
         "later; a well-known trick is to fill greedily, breaking long-winded words after their "
         "hyphens, so that state-of-the-art output stays readable (even at 90 columns) -- and "
         "nothing, not even a very-long-identifier_with_underscores or a URL like "
         "https://example.invalid/a/b/c, is lost. Numbers such as 3.14, -1 and 10GB appear too.").split()


def paragraph(rng, size=10 * 1024):
    out = []
    n = 0
    while n < size:
        w = rng.choice(WORDS)
        out.append(w)
        n += len(w) + 1
    return " ".join(out)[:size]


MARKDOWN = """# Download and start the server

The **setup** screen checks *memory*, disk space and `GPU` access, then:

1. finds `llama-server` on the `PATH`, or builds it from source;
2. downloads the model (~10GB) with resume;
3. starts the server and waits for `/health`.

> A failed step shows a red error with a retry hint.

- Fast mode: no reasoning, short answers
- Reasoning mode: thinks before it answers
"""

CODE = '''import json
import subprocess
from pathlib import Path


def start_server(binary: Path, model: Path, port: int = 8080) -> subprocess.Popen:
    """Start the inference server in a session of its own."""
    args = [str(binary), "-m", str(model), "--port", str(port), "-ngl", "99"]
    log = open(Path.home() / ".quillmere" / "server.log", "ab")
    return subprocess.Popen(args, stdout=log, stderr=subprocess.STDOUT, start_new_session=True)


def health(url: str, timeout: float = 2.0) -> bool:
    try:
        with urlopen(f"{url}/health", timeout=timeout) as r:
            return json.load(r).get("status") == "ok"
    except OSError:
        return False
'''

SETUP = ("[bold]Setup[/]\n\n  [green]\u2713[/] Check inference server\n"
         "  [bold yellow]\u280b[/] Download model (~10GB)...\n  [dim]\u25cb[/] Start server")


def truecolor_lines(count=60):
    buf = io.StringIO()
    console = Console(file=buf, width=100, force_terminal=True, color_system="truecolor")
    console.print(Markdown(MARKDOWN, code_theme="monokai"))
    console.print(Syntax(CODE, "python", theme="monokai"))
    console.print(Markdown(MARKDOWN, code_theme="monokai"))
    console.print(Syntax(CODE, "python", theme="monokai", line_numbers=True))
    lines = buf.getvalue().split("\n")
    assert len(lines) >= count, len(lines)
    return "\n".join(lines[:count]) + "\n"


def screen_markup():
    parts = [SETUP, "\n\n[bold #5f87ff]\u25b6 Quillmere[/] [dim]v0.1[/]\n"]
    for i in range(12):
        parts.append(
            f"[dim]{i:02d}:14[/] [bold]tool[/] [#5f87ff]\u25cf[/] read_file([italic]src/mod_{i}.py[/]) "
            f"[dim #32cd32]+{i * 3} lines[/] [#d72b6b on #2a2a2a]-{i} removed[/] \\[note] "
            f"[bold yellow]warning:[/] [underline]see docs[/]\n")
    parts.append("[dim]Press [bold]1[/bold] for Fast or [bold]2[/bold] for Reasoning, q to quit[/]\n")
    return "".join(parts)


def main():
    rng = random.Random(7)
    files = {
        "paragraph.txt": paragraph(rng),
        "truecolor.ansi": truecolor_lines(),
        "screen_markup.txt": screen_markup(),
        "setup_markup.txt": SETUP,
    }
    for name, text in files.items():
        with open(os.path.join(HERE, name), "w", encoding="utf-8", newline="") as f:
            f.write(text)
        print(f"{name}: {len(text.encode())} bytes")


if __name__ == "__main__":
    main()
