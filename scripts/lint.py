#!/usr/bin/env python3
"""make lint: clang-format's check, clang-tidy and cppcheck over the sources.

    scripts/lint.py BUILD_DIR [-j JOBS]
    scripts/lint.py --format

BUILD_DIR is the cross build (build/cross), configured, whose
compile_commands.json names every translation unit with its flags. Each
tool prints what it finds and then one line of what it checked; the status
is 1 when any tool found something, 2 when a tool or the build is missing.
--format (make format) lays out the sources instead of checking them.

clang-tidy reads the cross build's own compile commands, with these added
so that clang sees what the MinGW compiler sees:
  --target=i686-w64-mingw32  the 32-bit Windows target (its predefined
                             macros, its ABI, __stdcall);
  -nostdlibinc               none of the build machine's headers
                             (/usr/include is glibc's);
  -isystem DIR ...           the MinGW C and C++ headers, the directories
                             the cross compiler itself searches (asked of it
                             with -v), less GCC's own builtin headers:
                             clang brings its own intrinsics;
  -Wno-error                 the compiler's warnings (-Wall -Wextra, as
                             clang has them) go through .clang-tidy's
                             choice of checks like the others.
Each source file is checked once, with the flags of its first target (the
framework's sources are built into every module).
"""
import argparse
import hashlib
import json
import os
import shlex
import shutil
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TARGET = 'i686-w64-mingw32'
FORMATTED = ('*.cpp', '*.h', '*.inc')
# clang-tidy reads the product and the modules of the tests; the test
# programs, whose libraries (GoogleTest) would double its time, are held to
# the compiler's warnings alone.
TIDIED = ('host/', 'framework/', 'gauges/', 'examples/', 'tests/fixtures/')
CPPCHECKED = ('host/', 'framework/', 'gauges/', 'examples/')

# cppcheck's findings that are not faults, each with its reason.
CPPCHECK_SUPPRESSIONS = os.path.join(ROOT, '.cppcheck-suppressions')


def say(text):
    print('lint: ' + text, flush=True)


def tracked(*patterns):
    """The sources git knows of or would add (new files too, not those it ignores)."""
    out = subprocess.run(['git', 'ls-files', '--cached', '--others', '--exclude-standard', '--', *patterns], cwd=ROOT,
                         check=True, capture_output=True, text=True)
    return sorted(f for f in set(out.stdout.split()) if os.path.isfile(os.path.join(ROOT, f)))


def check_format():
    files = tracked(*FORMATTED)
    run = subprocess.run(['clang-format', '--dry-run', '--Werror', *files], cwd=ROOT, capture_output=True, text=True)
    sys.stdout.write(run.stderr)
    wrong = sorted({line.split(':', 1)[0] for line in run.stderr.splitlines() if 'clang-format-violations' in line})
    if wrong:
        say('clang-format: not as .clang-format says (make format lays them out): ' + ' '.join(wrong))
    return f'{len(files)} files', f'{len(wrong)} not formatted' if wrong else (f'status {run.returncode}' if run.returncode else '')


def lint_database(build, lint_dir):
    """One compile command per tracked source file, in lint_dir/compile_commands.json."""
    with open(os.path.join(build, 'compile_commands.json')) as f:
        commands = json.load(f)
    sources = set(tracked('*.cpp'))
    chosen = {}
    for c in commands:
        name = os.path.relpath(os.path.join(c['directory'], c['file']), ROOT)
        if name in sources and name not in chosen:
            chosen[name] = c
    os.makedirs(lint_dir, exist_ok=True)
    with open(os.path.join(lint_dir, 'compile_commands.json'), 'w') as f:
        json.dump(list(chosen.values()), f, indent=1)
    return chosen


def cross_headers(compiler):
    """The C and C++ header directories the cross compiler searches, without GCC's builtin ones."""
    run = subprocess.run([compiler, '-std=c++20', '-x', 'c++', '-E', '-v', os.devnull], capture_output=True, text=True)
    lines = run.stderr.splitlines()
    start = lines.index('#include <...> search starts here:') + 1
    dirs = [os.path.normpath(line.strip()) for line in lines[start:lines.index('End of search list.')]]
    return [d for d in dirs if not (os.sep + 'lib' + os.sep + 'gcc' + os.sep in d and os.path.basename(d) in ('include', 'include-fixed'))]


class TidyCache:
    """The files clang-tidy found clean, each with what it read then.

    A file is checked again when its compile command, clang-tidy, the
    configuration or any file it includes (as the cross compiler lists them
    with -M) has changed: the sources by their content, the libraries'
    headers by size and time.
    """

    def __init__(self, path, salt):
        self.path, self.salt, self.stamps = path, salt, {}
        try:
            with open(path) as f:
                self.entries = json.load(f)
        except (OSError, ValueError):
            self.entries = {}

    def stamp(self, path):
        if path not in self.stamps:
            try:
                if path.startswith(ROOT + os.sep):
                    with open(path, 'rb') as f:
                        self.stamps[path] = hashlib.sha256(f.read()).hexdigest()
                else:
                    st = os.stat(path)
                    self.stamps[path] = f'{st.st_size}:{st.st_mtime_ns}'
            except OSError:
                self.stamps[path] = 'missing'
        return self.stamps[path]

    def key(self, command, deps):
        text = '\0'.join([self.salt, command['command'], *(d + '=' + self.stamp(d) for d in deps)])
        return hashlib.sha256(text.encode()).hexdigest()

    def fresh(self, name, command):
        e = self.entries.get(name, {})
        return 'key' in e and e['key'] == self.key(command, e['deps'])

    def seconds(self, name):
        return self.entries.get(name, {}).get('seconds', 1e9)

    def remember(self, name, command, clean, seconds):
        self.entries[name] = {'seconds': seconds}
        if not clean:
            return
        args = shlex.split(command['command'])
        if '-o' in args:
            del args[args.index('-o'):args.index('-o') + 2]
        run = subprocess.run(args + ['-M'], cwd=command['directory'], capture_output=True, text=True)
        if run.returncode == 0:
            listed = run.stdout.replace('\\\n', ' ').split(':', 1)[1].split()
            deps = sorted({os.path.normpath(os.path.join(command['directory'], d)) for d in listed})
            self.entries[name].update(key=self.key(command, deps), deps=deps)

    def save(self):
        with open(self.path + '.new', 'w') as f:
            json.dump(self.entries, f)
        os.replace(self.path + '.new', self.path)


def run_tidy(lint_dir, chosen, jobs):
    compiler = shlex.split(chosen[next(iter(chosen))]['command'])[0]
    extra = ['--extra-arg-before=--target=' + TARGET, '--extra-arg-before=-nostdlibinc']
    extra += ['--extra-arg=-isystem' + d for d in cross_headers(compiler)]
    extra += ['--extra-arg=-Wno-error']
    version = subprocess.run(['clang-tidy', '--version'], capture_output=True, text=True).stdout
    with open(os.path.join(ROOT, '.clang-tidy')) as f:
        cache = TidyCache(os.path.join(lint_dir, 'tidy-cache.json'), '\0'.join([version, f.read(), *extra]))
    tidied = sorted(n for n in chosen if n.startswith(TIDIED))
    # The longest first (as long as they took last time), so that no long one is left for the end.
    names = sorted((n for n in tidied if not cache.fresh(n, chosen[n])), key=lambda n: -cache.seconds(n))
    tty = sys.stdout.isatty()
    done = 0

    def tidy(name):
        start = time.monotonic()
        run = subprocess.run(['clang-tidy', '--quiet', '-p', lint_dir, *extra, name], cwd=ROOT, capture_output=True,
                             text=True)
        cache.remember(name, chosen[name], run.returncode == 0, time.monotonic() - start)
        return run

    failed = 0
    with ThreadPoolExecutor(jobs) as pool:
        for run in pool.map(tidy, names):
            done += 1
            if run.returncode != 0:
                print('\r' if tty else '', end='')
                sys.stdout.write(run.stdout or run.stderr)
                failed += 1
            if tty:
                print(f'\rlint: clang-tidy: {done}/{len(names)} files', end='', flush=True)
    print('\r' if tty and names else '', end='')
    cache.save()
    unchanged = len(tidied) - len(names)
    checked = f'{len(tidied)} files' + (f' ({unchanged} unchanged since their last clean check)' if unchanged else '')
    return checked, f'findings in {failed} files' if failed else ''


def run_cppcheck(lint_dir, chosen, jobs):
    checked = [c for name, c in chosen.items() if name.startswith(CPPCHECKED)]
    project = os.path.join(lint_dir, 'cppcheck.json')
    with open(project, 'w') as f:
        json.dump(checked, f, indent=1)
    cache = os.path.join(lint_dir, 'cppcheck')
    os.makedirs(cache, exist_ok=True)
    # The default (errors) and warnings, performance and portability; its
    # style checks are taste (std algorithms, const locals) rather than faults.
    # The Windows headers are not given it: it reads the code without them.
    run = subprocess.run([
        'cppcheck', '--project=' + project, '--cppcheck-build-dir=' + cache, '-j', str(jobs),
        '--enable=warning,performance,portability', '--platform=win32W', '--std=c++20', '--inline-suppr',
        '--suppress=missingIncludeSystem', '--suppressions-list=' + CPPCHECK_SUPPRESSIONS, '--error-exitcode=1',
        '--quiet', '--template={file}:{line}:{column}: {severity}: {message} [{id}]'
    ],
                         cwd=ROOT,
                         capture_output=True,
                         text=True)
    sys.stdout.write(run.stderr)
    findings = sum(line.endswith(']') for line in run.stderr.splitlines())
    return f'{len(checked)} files', f'{findings} findings' if findings else (f'status {run.returncode}' if run.returncode else '')


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('build', nargs='?', help='the configured cross build (build/cross)')
    parser.add_argument('-j', '--jobs', type=int, default=os.cpu_count(), help='files checked at once')
    parser.add_argument('--format', action='store_true', help='lay out the sources as .clang-format says')
    a = parser.parse_args()
    if not a.format and not a.build:
        parser.error('name the build to check (build/cross), or give --format')
    for tool in ('git', 'clang-format') + (() if a.format else ('clang-tidy', 'cppcheck')):
        if not shutil.which(tool):
            say(tool + ' is not installed (make setup installs it)')
            return 2
    if a.format:
        files = tracked(*FORMATTED)
        subprocess.run(['clang-format', '-i', *files], cwd=ROOT, check=True)
        say(f'clang-format: {len(files)} files laid out')
        return 0
    build = os.path.abspath(a.build)
    if not os.path.isfile(os.path.join(build, 'compile_commands.json')):
        say(build + '/compile_commands.json is missing: configure the build first (make configure)')
        return 2
    lint_dir = os.path.join(os.path.dirname(build), 'lint')
    chosen = lint_database(build, lint_dir)

    clean = True
    for tool, step in (('clang-format', check_format), ('clang-tidy', lambda: run_tidy(lint_dir, chosen, a.jobs)),
                       ('cppcheck', lambda: run_cppcheck(lint_dir, chosen, a.jobs))):
        start = time.monotonic()
        checked, found = step()
        say(f'{tool}: {checked}, {found or "clean"} ({time.monotonic() - start:.1f} s)')
        clean = clean and not found
    return 0 if clean else 1


if __name__ == '__main__':
    sys.exit(main())
