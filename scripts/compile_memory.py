#!/usr/bin/env python3
"""The peak memory of each compile of the cross build, largest first.

    scripts/compile_memory.py [BUILD_DIR] [-j JOBS] [--top N]

Runs every compile command of BUILD_DIR/compile_commands.json (build/cross
by default) once more, output thrown away, and prints each one's peak
resident memory (its largest process, the compiler proper) and time. The
Makefile's memory allowance per job comes from these figures.
"""
import argparse
import json
import os
import shlex
import subprocess
import time
from concurrent.futures import ThreadPoolExecutor

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def measure(command):
    args = shlex.split(command['command'])
    if '-o' in args:
        args[args.index('-o') + 1] = os.devnull
    start = time.monotonic()
    child = subprocess.Popen(args, cwd=command['directory'], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    child.returncode = os.waitstatus_to_exitcode(status)
    return usage.ru_maxrss, time.monotonic() - start, child.returncode


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('build', nargs='?', default=os.path.join(ROOT, 'build', 'cross'))
    parser.add_argument('-j', '--jobs', type=int, default=1, help='compiles at once (1 measures on a quiet machine)')
    parser.add_argument('--top', type=int, default=10, help='how many to print')
    a = parser.parse_args()
    with open(os.path.join(a.build, 'compile_commands.json')) as f:
        commands = {}
        for c in json.load(f):
            if not c['file'].endswith('.rc'):
                commands.setdefault(os.path.relpath(c['file'], ROOT), c)
    with ThreadPoolExecutor(a.jobs) as pool:
        results = list(zip(commands, pool.map(measure, commands.values())))
    results.sort(key=lambda r: -r[1][0])
    for name, (kb, seconds, status) in results[:a.top]:
        print(f'{kb / 1024:7.0f} MB {seconds:6.1f} s  {name}' + (f'  (status {status})' if status else ''))
    peaks = sorted(kb for _, (kb, _, _) in results)
    print(f'{len(peaks)} compiles; median {peaks[len(peaks) // 2] / 1024:.0f} MB, largest {peaks[-1] / 1024:.0f} MB')


if __name__ == '__main__':
    main()
