#!/usr/bin/env python3
"""The harnesses' model of the refused command lines against zobrix-sim,
without an emulator: for every line of tests/data/golden/refused.txt the
simulated run prints the banner alone, exits 2 and names the argument the
model says it refuses. A refused line added to the table that the model
reads otherwise fails here, not only in the guests.

  harness_model.py SIM
"""
import os
import sys

from harness.checks import refused_problems
from harness.sim import sim_run
from harness.tool import refused_cases


def main():
    sim = sys.argv[1]
    problems = []
    for case in refused_cases():
        run = sim_run(sim, 'empty', ['--', *case.args])
        try:
            problems += refused_problems(case.name, run, os.path.basename(sim), case.args)
        except ValueError as e:  # the model would run the line
            problems.append(f'{case.name}: {e}')
    for line in problems:
        print(f'!! {line}')
    print(f'{len(refused_cases())} refused command lines, {len(problems)} problems')
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
