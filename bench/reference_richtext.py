#!/usr/bin/env python3
"""Times Python's textwrap and Rich on the inputs of bench/richtext.cpp.

Prints one JSON object: benchmark name -> median microseconds per call.
Needs python3-rich. Usage: reference_richtext.py [--repeats N]
"""
import argparse
import json
import os
import statistics
import textwrap
import time

from rich.markup import render
from rich.text import Text

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data")


def read(name):
    with open(os.path.join(DATA, name), encoding="utf-8", newline="") as f:
        return f.read()


def median_us(fn, repeats, min_batch_s=0.02):
    # Calls per sample grow until one sample takes min_batch_s, so that
    # fast functions are not dominated by timer resolution.
    n = 1
    while True:
        t0 = time.perf_counter()
        for _ in range(n):
            fn()
        if time.perf_counter() - t0 >= min_batch_s:
            break
        n *= 2
    samples = []
    for _ in range(repeats):
        t0 = time.perf_counter()
        for _ in range(n):
            fn()
        samples.append((time.perf_counter() - t0) / n * 1e6)
    return statistics.median(samples)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--repeats", type=int, default=9)
    args = ap.parse_args()
    paragraph = read("paragraph.txt")
    ansi = read("truecolor.ansi")
    setup = read("setup_markup.txt")
    screen = read("screen_markup.txt")
    cases = {
        "BM_WordFill_10KB_Width90": lambda: textwrap.fill(paragraph, 90),
        "BM_FromAnsi_60TruecolorLines": lambda: Text.from_ansi(ansi),
        "BM_Markup_SetupSteps": lambda: render(setup),
        "BM_Markup_MixedScreen": lambda: render(screen),
    }
    print(json.dumps({name: median_us(fn, args.repeats) for name, fn in cases.items()}))


if __name__ == "__main__":
    main()
