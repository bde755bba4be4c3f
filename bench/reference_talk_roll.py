#!/usr/bin/env python3
"""Reference timing for bench/talk_roll.cpp: the same 1,000-entry history
replayed with Python Rich, the way the transcript replays it on a
120-column screen: every reply with a Markdown marker printed to an
off-screen truecolor console and each output line read back with
Text.from_ansi, every other entry built as styled Text, and every line laid
out to the log's width (116 columns) as the log does when it is written.

Usage: reference_talk_roll.py HISTORY_FILE [REPETITIONS]
HISTORY_FILE holds one JSON array per line (kind, payload..., and the
expanded flag for reasoning blocks), as QM_TALK_ROLL_DUMP writes it.
Prints one JSON object per benchmark: {"name": ..., "us": median
microseconds of CPU time}."""
import io
import json
import statistics
import sys
import textwrap
import time

from rich.console import Console
from rich.markdown import Markdown
from rich.text import Text

SCREEN = 120
LOG_WIDTH = SCREEN - 4  # the widget less its padding, less two columns
MARKERS = ("```", "###", "**", "- ", "1. ", "`")
HEADERS = {"bash": "Bash", "read_file": "Read", "write_file": "Write", "edit_file": "Update", "grep": "Search",
           "glob": "Glob", "web_search": "WebSearch", "web_fetch": "WebFetch", "multi_edit": "MultiEdit"}

LOG_CONSOLE = Console(file=io.StringIO(), width=LOG_WIDTH, force_terminal=True, color_system="truecolor")
LOG_OPTIONS = LOG_CONSOLE.options.update_width(LOG_WIDTH)


def write(lines, text):
    lines.extend(LOG_CONSOLE.render_lines(text, LOG_OPTIONS, pad=False))


def assistant(lines, text):
    write(lines, Text(""))
    avail = max(SCREEN - 6, 40)
    if any(m in text for m in MARKERS):
        console = Console(file=io.StringIO(), width=avail - 2, force_terminal=True, color_system="truecolor")
        console.print(Markdown(text, code_theme="monokai"))
        for rline in console.file.getvalue().split("\n"):
            write(lines, Text.from_ansi("  " + rline))
    else:
        for para in text.split("\n"):
            wrapped = textwrap.fill(para, width=avail - 2) if para.strip() else ""
            for wline in (wrapped.split("\n") if wrapped else [""]):
                write(lines, Text("  " + wline))


def tool(lines, name, args):
    header = Text()
    header.append("  \u25cf ", style="bold #5f87ff")
    header.append(HEADERS.get(name, name), style="bold #5f87ff")
    if args:
        header.append("(" + args.strip().replace("\n", " ")[:60] + ")", style="dim")
    write(lines, header)


def is_diff(text):
    return sum(1 for l in text.strip().splitlines()[:10] if l.startswith(("+", "-", "@@", "diff "))) >= 3


def diff(lines, text):
    import re
    body = text.strip().splitlines()
    added = sum(1 for l in body if l.startswith("+") and not l.startswith("+++"))
    removed = sum(1 for l in body if l.startswith("-") and not l.startswith("---"))
    summary = Text()
    summary.append("    \u23bf ", style="dim #5f87ff")
    parts = []
    if added:
        parts.append(f"Added {added} line{'s' if added != 1 else ''}")
    if removed:
        parts.append(f"removed {removed} line{'s' if removed != 1 else ''}")
    summary.append(", ".join(parts) or "no changes", style="dim")
    write(lines, summary)
    old = new = shown = 0
    for l in body:
        if shown >= 4:
            write(lines, Text(f"      \u2026 +{len(body) - shown} more lines", style="dim italic"))
            break
        if l.startswith(("---", "+++")):
            continue
        if l.startswith("@@"):
            m = re.search(r"-(\d+)", l)
            old = int(m.group(1)) if m else old
            m = re.search(r"\+(\d+)", l)
            new = int(m.group(1)) if m else new
            continue
        dl = Text()
        if l.startswith("-"):
            dl.append(f"    {old:>4} ", style="dim red")
            dl.append("- ", style="bold red")
            dl.append(l[1:], style="red")
            old += 1
        elif l.startswith("+"):
            dl.append(f"    {new:>4} ", style="dim #32cd32")
            dl.append("+ ", style="bold #32cd32")
            dl.append(l[1:], style="#32cd32")
            new += 1
        else:
            content = l[1:] if l.startswith(" ") else l
            old += 1
            new += 1
            if not content.strip():
                continue
            dl.append(f"    {new - 1:>4} ", style="dim")
            dl.append("  ", style="")
            dl.append(content, style="dim")
        write(lines, dl)
        shown += 1


def tool_result(lines, result):
    body = result.strip().splitlines()
    if not body:
        return
    if is_diff(result):
        diff(lines, result)
        return
    shown = min(len(body), 6)
    for i, l in enumerate(body[:shown]):
        line = Text()
        line.append("    \u2502 " if i < shown - 1 else "    \u23bf ", style="dim #5f87ff")
        line.append(l[:120], style="dim")
        write(lines, line)
    if len(body) > shown:
        write(lines, Text(f"      \u2026 +{len(body) - shown} more lines", style="dim italic"))


def thinking(lines, text, expanded):
    body = text.strip().splitlines()
    if not body:
        return
    write(lines, Text(""))
    if not expanded:
        header = Text(no_wrap=True, overflow="ellipsis")
        header.append("  \u25b6 ", style="cyan")
        preview = body[0][:max(SCREEN - 28, 30)]
        if len(body) > 1 or len(body[0]) > len(preview):
            preview = preview.rstrip() + "\u2026"
        header.append(preview, style="dim italic")
        if len(body) > 1:
            header.append(f"  (+{len(body) - 1} lines)", style="dim cyan")
        write(lines, header)
        return
    header = Text()
    header.append("  \u25bc ", style="cyan")
    header.append(f"thinking ({len(body)} lines)", style="dim italic cyan")
    write(lines, header)
    width = max(SCREEN - 6, 40) - 4
    for l in body[:30]:
        for wline in textwrap.fill(l, width=width, initial_indent="    ", subsequent_indent="    ").split("\n"):
            write(lines, Text(wline, style="dim italic"))
    if len(body) > 30:
        write(lines, Text(f"    \u2026 +{len(body) - 30} more lines", style="dim italic"))
    write(lines, Text(""))


def replay(history):
    lines = []
    for entry in history:
        kind = entry[0]
        if kind == "user":
            write(lines, Text(""))
            t = Text()
            t.append("\u276f ", style="bold #5f87ff")
            t.append(entry[1], style="bold white")
            write(lines, t)
        elif kind == "assistant":
            assistant(lines, entry[1])
        elif kind == "thinking":
            thinking(lines, entry[1], entry[2])
        elif kind == "tool":
            tool(lines, entry[1], entry[2])
        elif kind == "tool_result":
            tool_result(lines, entry[1])
        elif kind == "info":
            write(lines, Text(""))
            write(lines, Text("  " + entry[1], style="dim"))
        elif kind == "turn_summary":
            write(lines, Text(""))
            t = Text()
            t.append("  ", style="")
            t.append(entry[1], style="dim")
            write(lines, t)
    return lines


def main():
    history = [json.loads(line) for line in open(sys.argv[1], encoding="utf-8")]
    repetitions = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    replay(history)  # warm-up: imports, lexers, style caches
    runs = []
    for _ in range(repetitions):
        start = time.process_time()
        replay(history)
        runs.append((time.process_time() - start) * 1e6)
    us = statistics.median(runs)
    # Rich lays every reply out again at each replay: one figure stands for
    # both of ours (the first drawing and a replay).
    print(json.dumps({"name": "BM_Rerender1000", "us": us}))
    print(json.dumps({"name": "BM_Rerender1000Cold", "us": us}))


if __name__ == "__main__":
    main()
