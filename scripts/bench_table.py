#!/usr/bin/python3
"""The closing table of scripts/bench.sh: every benchmark line that states a goal, its ratio
against that goal, and those that miss marked. Reads the benchmarks' output ("== <program>"
before each program's lines) from the files named, or standard input.

A line states its goal as "goal >= 0.5", "goal ≥ 1.0×", "goal <= 2", "goal: at most 1.2x",
"goal at least 3x", "goal within 10x" (at most) or "goal > 1"; its ratio is the number after
"ratio" (or "speed-up"), else the last "<number>x" before the goal, else the last number before
it. A line whose goal or ratio cannot be read is listed with "?": read it in the output above.
Timings are noisy: this is a report, not a gate (the exit status is 0 whatever misses).
"""

import re
import sys

NUMBER = r"([0-9]+(?:\.[0-9]+)?)"
# A bound in other units ("goal <= ~100 ns") is no ratio: such a line gets "?".
GOAL = re.compile(
    r"goal:?\s*(>=|≥|<=|≤|>|<|at most|at least|within)\s*" + NUMBER + r"(?:\s*(?:x|×))?(?!\s*[A-Za-z0-9~])")
RATIO_WORD = re.compile(r"\b(?:ratio|speed-up)\b")
TIMES = re.compile(NUMBER + r"\s*(?:x|×)(?!\w)")
ANY = re.compile(NUMBER)


def ratio_before(text, at_least):
    """The ratio a line states before its goal; of several ("ratio VRW 1.2, DNG 0.9") the
    one nearest to missing."""
    words = list(RATIO_WORD.finditer(text))
    if words:
        numbers = [float(n) for n in ANY.findall(text[words[-1].end():])]
        if numbers:
            return min(numbers) if at_least else max(numbers)
    times = TIMES.findall(text)
    if times:
        return float(times[-1])
    numbers = ANY.findall(text)
    return float(numbers[-1]) if numbers else None


def rows(lines):
    program = ""
    for line in lines:
        line = line.rstrip("\n")
        if line.startswith("== "):
            program = line[3:].strip()
            continue
        at = line.find("goal")
        if at < 0:
            continue
        what = re.sub(r"\s+", " ", line[:at]).strip(" (:;,")
        goal = GOAL.search(line, at)
        if goal is None:
            unread = line[at + 4:].strip(" ():")
            yield program, what, None, unread[:24] + ("…" if len(unread) > 24 else ""), None
            continue
        sign, bound = goal.group(1), float(goal.group(2))
        if sign in ("≤", "at most", "within"):
            sign = "<="
        elif sign in ("≥", "at least"):
            sign = ">="
        ratio = ratio_before(line[:at], sign in (">=", ">"))
        met = None
        if ratio is not None:
            if sign == ">=":
                met = ratio >= bound
            elif sign == ">":
                met = ratio > bound
            elif sign == "<=":
                met = ratio <= bound
            else:
                met = ratio < bound
        yield program, what, ratio, f"{sign} {bound:g}", met


def main():
    lines = []
    if len(sys.argv) > 1:
        for name in sys.argv[1:]:
            with open(name, encoding="utf-8", errors="replace") as f:
                lines.extend(f)
    else:
        lines = sys.stdin.readlines()
    table = list(rows(lines))
    print()
    print("== ratios against goals (noisy timings: a report, not a gate)")
    if not table:
        print("no benchmark stated a goal")
        return 0
    width = min(70, max(len(f"{p}: {w}") for p, w, _, _, _ in table))
    misses = 0
    for program, what, ratio, goal, met in table:
        name = f"{program}: {what}" if what else program
        if len(name) > width:
            name = name[: width - 1] + "…"
        shown = "?" if ratio is None else f"{ratio:.3g}"
        mark = "?" if met is None else ("ok" if met else "MISSES")
        misses += met is False
        print(f"{name:<{width}}  {shown:>8}  goal {goal:<14}  {mark}")
    print(f"{misses} of {len(table)} miss their goal; \"?\": not read, see the output above")
    return 0


if __name__ == "__main__":
    sys.exit(main())
