#!/usr/bin/env python3
"""Writes word_fill_cases.json: random paragraphs filled by textwrap.fill.

Run from anywhere: python3 tests/richtext/data/gen_word_fill_cases.py
The output is committed; the C++ test compares word_fill against it.

One deliberate difference from textwrap: when a long word is cut on a line
that is already full, textwrap appends an empty head and so keeps the space
before it at the end of the line; our fill drops that space like every other
line-end space. `FillRule` below applies that, and each case records whether
plain textwrap differs (`textwrap_differs`).
"""
import json
import os
import random
import textwrap


class FillRule(textwrap.TextWrapper):
    def _handle_long_word(self, reversed_chunks, cur_line, cur_len, width):
        super()._handle_long_word(reversed_chunks, cur_line, cur_len, width)
        if cur_line and cur_line[-1] == "":
            cur_line.pop()


WORDS = [
    "the", "a", "I", "model", "server", "Quillmere", "x", "ok.", "Hello,", "world!",
    "don't", '"quoted"', "(paren)", "[1]", "foo_bar", "3.14", "42", "-1", "-b",
    "--flag", "goof-ball", "well-known", "a-b", "ab-c", "abc-d", "e-mail", "x-y-z",
    "one-two-three", "1-2", "a1-b2", "re-run-it", "over--under", "word--", "--",
    "---", "you--me", "ok.--yes", "!--x", "A--", "foo---bar", "-", "a-", "-a",
    "co-op's", "state-of-the-art", "pre-1990", "ab-12", "a_b-c_d", "x--", "--y",
    "café", "naïve", "日本語", "한국어", "Ωmega-Δelta", "🎉", "x²-y²", "½-⅓",
    "ab-ĉd", "Ⅻ-ab", "١٢-ab", "\u00a0", "nb\u00a0sp", "\x1c", "tab\tbed",
    "\u2003em", "long-long-long-long-long-long", "ünïcödé-wörd",
]
SPACES = [" ", " ", " ", " ", "  ", "   ", "\t", "\n", "\r\n", "\v", "\f", " \t ", "\t\t", "        "]


def long_word(rng):
    n = rng.randint(10, 100)
    alphabet = "abcdefghij" * 3 + "-" + "0123" + "é日"
    return "".join(rng.choice(alphabet) for _ in range(n))


def paragraph(rng):
    parts = []
    if rng.random() < 0.3:
        parts.append(rng.choice(SPACES + ["    ", "\t"]))
    for _ in range(rng.randint(0, 22)):
        r = rng.random()
        if r < 0.08:
            parts.append(long_word(rng))
        elif r < 0.12:
            parts.append("-" * rng.randint(1, 5))
        else:
            parts.append(rng.choice(WORDS))
        parts.append(rng.choice(SPACES) if rng.random() < 0.9 else "")
    if rng.random() < 0.2:
        parts.append(rng.choice(SPACES))
    return "".join(parts)


def main():
    rng = random.Random(20240517)
    indents = ["", "", "", "  ", "    ", "> ", "\u2022 "]
    cases = []
    for _ in range(380):
        width = rng.choice([1, 2, 3, 5, 8, 10, 12, 15, 20, 25, 30, 38, 40, 50, 60, 74, 80])
        first = rng.choice(indents)
        rest = rng.choice(indents) if rng.random() < 0.5 else first
        # textwrap loops forever when an indent leaves no room on a line.
        if len(first) >= width or len(rest) >= width:
            first = rest = ""
        text = paragraph(rng)
        kw = dict(width=width, initial_indent=first, subsequent_indent=rest)
        expected = FillRule(**kw).fill(text)
        cases.append({
            "text": text, "width": width, "initial_indent": first,
            "subsequent_indent": rest, "expected": expected,
            "textwrap_differs": expected != textwrap.fill(text, **kw),
        })
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "word_fill_cases.json")
    with open(out, "w", encoding="utf-8") as f:
        json.dump(cases, f, ensure_ascii=False, indent=0)
        f.write("\n")
    print(f"{len(cases)} cases, {sum(c['textwrap_differs'] for c in cases)} differ from textwrap -> {out}")


if __name__ == "__main__":
    main()
