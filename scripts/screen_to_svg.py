#!/usr/bin/env python3
"""Turns a terminal screen captured with `tmux capture-pane -p -e` (text with
SGR escape sequences) into an SVG picture: one cell per character (two for
wide ones), colours, bold, dim, italic, underline and reverse as the
terminal showed them.

    tmux capture-pane -p -e -t pane | scripts/screen_to_svg.py > screen.svg
"""
import html
import re
import sys
import unicodedata

CELL_W, CELL_H, FONT = 8.4, 17, 14
DEFAULT_FG, DEFAULT_BG = "#d0d0d0", "#121212"
PALETTE16 = ["#000000", "#cd3131", "#0dbc79", "#e5e510", "#2472c8", "#bc3fbc", "#11a8cd", "#e5e5e5",
             "#666666", "#f14c4c", "#23d18b", "#f5f543", "#3b8eea", "#d670d6", "#29b8db", "#ffffff"]


def palette256(n):
    if n < 16:
        return PALETTE16[n]
    if n < 232:
        n -= 16
        steps = [0, 95, 135, 175, 215, 255]
        return "#%02x%02x%02x" % (steps[n // 36], steps[(n // 6) % 6], steps[n % 6])
    v = 8 + (n - 232) * 10
    return "#%02x%02x%02x" % (v, v, v)


def width(ch):
    if unicodedata.combining(ch):
        return 0
    return 2 if unicodedata.east_asian_width(ch) in ("W", "F") else 1


class Style:
    def __init__(self):
        self.reset()

    def reset(self):
        self.fg = self.bg = None
        self.bold = self.dim = self.italic = self.underline = self.reverse = False

    def key(self):
        return (self.fg, self.bg, self.bold, self.dim, self.italic, self.underline, self.reverse)

    def apply(self, params):
        p = [int(x) if x else 0 for x in params.split(";")] if params else [0]
        i = 0
        while i < len(p):
            c = p[i]
            if c == 0:
                self.reset()
            elif c == 1:
                self.bold = True
            elif c == 2:
                self.dim = True
            elif c == 3:
                self.italic = True
            elif c == 4:
                self.underline = True
            elif c == 7:
                self.reverse = True
            elif c == 22:
                self.bold = self.dim = False
            elif c == 23:
                self.italic = False
            elif c == 24:
                self.underline = False
            elif c == 27:
                self.reverse = False
            elif 30 <= c <= 37:
                self.fg = PALETTE16[c - 30]
            elif 90 <= c <= 97:
                self.fg = PALETTE16[c - 90 + 8]
            elif 40 <= c <= 47:
                self.bg = PALETTE16[c - 40]
            elif 100 <= c <= 107:
                self.bg = PALETTE16[c - 100 + 8]
            elif c == 39:
                self.fg = None
            elif c == 49:
                self.bg = None
            elif c in (38, 48) and i + 1 < len(p):
                if p[i + 1] == 5 and i + 2 < len(p):
                    colour, i = palette256(p[i + 2]), i + 2
                elif p[i + 1] == 2 and i + 4 < len(p):
                    colour, i = "#%02x%02x%02x" % tuple(p[i + 2:i + 5]), i + 4
                else:
                    colour = None
                if c == 38:
                    self.fg = colour
                else:
                    self.bg = colour
            i += 1


def parse(text):
    """Rows of cells (char, width, style key)."""
    rows = []
    style = Style()
    for line in text.rstrip("\n").split("\n"):
        row = []
        for part in re.split(r"(\x1b\[[0-9;:]*[A-Za-z])", line):
            if part.startswith("\x1b["):
                if part.endswith("m"):
                    style.apply(part[2:-1].replace(":", ";"))
                continue
            for ch in part:
                w = width(ch)
                if w == 0 and row:
                    c, cw, k = row[-1]
                    row[-1] = (c + ch, cw, k)
                elif w > 0:
                    row.append((ch, w, style.key()))
        rows.append(row)
    return rows


def svg(rows, cols):
    out = []
    height = len(rows) * CELL_H + 16
    wpx = cols * CELL_W + 16
    out.append('<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">'
               % (wpx, height, wpx, height))
    out.append('<rect width="100%%" height="100%%" rx="8" fill="%s"/>' % DEFAULT_BG)
    out.append('<g font-family="Menlo, \'DejaVu Sans Mono\', Consolas, monospace" font-size="%d" '
               'xml:space="preserve">' % FONT)
    for y, row in enumerate(rows):
        col = 0
        runs = []
        for ch, w, key in row:
            if runs and runs[-1][2] == key:
                runs[-1][1] += ch
                runs[-1][3] += w
            else:
                runs.append([col, ch, key, w])
            col += w
        for x, chars, key, cells in runs:
            fg, bg, bold, dim, italic, underline, reverse = key
            fg, bg = fg or DEFAULT_FG, bg
            if reverse:
                fg, bg = (bg or DEFAULT_BG), fg
            px, py = 8 + x * CELL_W, 8 + y * CELL_H
            if bg:
                out.append('<rect x="%.1f" y="%d" width="%.1f" height="%d" fill="%s"/>'
                           % (px, py, cells * CELL_W, CELL_H, bg))
            if chars.strip() == "":
                continue
            attrs = ['x="%.1f"' % px, 'y="%d"' % (py + CELL_H - 4), 'fill="%s"' % fg,
                     'textLength="%.1f"' % (cells * CELL_W), 'lengthAdjust="spacingAndGlyphs"']
            if bold:
                attrs.append('font-weight="bold"')
            if italic:
                attrs.append('font-style="italic"')
            if dim:
                attrs.append('opacity="0.6"')
            if underline:
                attrs.append('text-decoration="underline"')
            out.append("<text %s>%s</text>" % (" ".join(attrs), html.escape(chars)))
    out.append("</g></svg>")
    return "\n".join(out) + "\n"


def main():
    rows = parse(sys.stdin.read())
    cols = max((sum(w for _, w, _ in r) for r in rows), default=80)
    if len(sys.argv) > 1:
        cols = max(cols, int(sys.argv[1]))
    sys.stdout.write(svg(rows, cols))


if __name__ == "__main__":
    main()
