#!/usr/bin/env python3
"""Reference timing for bench/markdown.cpp: the same reply rendered with
Python Rich to a 92-column truecolor console and decoded back line by line.
Prints one JSON object per benchmark: {"name": ..., "us": median microseconds
of CPU time, which a busy machine disturbs less than wall time}."""
import io
import json
import os
import statistics
import sys
import time

from rich.console import Console
from rich.markdown import Markdown
from rich.text import Text

HERE = os.path.dirname(os.path.abspath(__file__))


def reply_text():
    with open(os.path.join(HERE, "data", "reply.md"), encoding="utf-8") as f:
        one = f.read()
    text = ""
    while len(text.encode("utf-8")) < 3000:
        text += one + "\n"
    return text


def render_and_decode(text):
    console = Console(file=io.StringIO(), width=92, force_terminal=True, color_system="truecolor")
    console.print(Markdown(text, code_theme="monokai"))
    for line in console.file.getvalue().split("\n"):
        Text.from_ansi(line)


def main():
    repetitions = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    text = reply_text()
    render_and_decode(text)  # warm-up: imports, lexer and style caches
    runs = []
    for _ in range(repetitions):
        n, start = 0, time.process_time()
        while True:
            render_and_decode(text)
            n += 1
            elapsed = time.process_time() - start
            if elapsed > 0.5:
                break
        runs.append(elapsed / n * 1e6)
    print(json.dumps({"name": "BM_ReplyToAnsiAndBack", "us": statistics.median(runs)}))


if __name__ == "__main__":
    main()
