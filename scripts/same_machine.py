#!/usr/bin/env python3
"""Whether two files zobrix-sim loads, a report of the tool and the lspci
capture of the same PC say, give the same machine: the same bytes (the full
dump, FFFE) and the same windows (the window listing, no arguments), line
ends apart.

usage: same_machine.py SIM A B
Exit status 0 when they agree; 1 with the differing lines, each run's
warnings (what the loader left out of a report) and a verdict otherwise.
"""
import difflib
import subprocess
import sys

# The runs compared, by what they show.
RUNS = (('bytes', ['FFFE']), ('windows', []))


def differences(sim, a, b):
    """The lines in which the two machines' runs differ, [] if none."""
    problems = []
    for what, args in RUNS:
        runs = [subprocess.run([sim, '--machine', path, *args], capture_output=True, text=True)
                for path in (a, b)]
        for path, run in zip((a, b), runs):
            if run.returncode != 0:
                problems.append(f'{path}: zobrix-sim exit {run.returncode}: {run.stderr.strip()}')
        if problems:
            return problems
        if runs[0].stdout != runs[1].stdout:
            problems.append(f'not the same {what}:')
            problems += [f'  {line}' for line in difflib.unified_diff(
                runs[0].stdout.splitlines(), runs[1].stdout.splitlines(), a, b, lineterm='', n=1)]
            problems += [f'  warning: {line}' for run in runs for line in run.stderr.splitlines()]
    return problems


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__.strip())
    sim, a, b = sys.argv[1:4]
    problems = differences(sim, a, b)
    print('\n'.join(problems) if problems else f'ok: {a} and {b} load into the same machine')
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
