# SPDX-License-Identifier: GPL-3.0-or-later
"""The measuring part of scripts/e2e-coverage.sh (which builds the program with gcov first):

    /usr/bin/python3 scripts/e2e-coverage.py ROOT BUILD_DIR OUTPUT COMMAND

runs every end-to-end test that ctest lists in BUILD_DIR, reads which lines of ROOT/src/ each
one made the program run, finds the smallest set of tests that runs all the lines the suite runs
and writes it to OUTPUT. COMMAND: how the measurement was started, for OUTPUT's comments.
"""

import concurrent.futures
import datetime
import glob
import itertools
import json
import os
import shlex
import signal
import subprocess
import sys
import time

JOBS = int(os.environ.get("E2E_COVERAGE_JOBS", "2"))  # tests at a time: each has its own X and sound


def fail(message):
    sys.exit("e2e-coverage: " + message)


def e2e_tests(build):
    """name, command, environment, timeout and whether it is long, of each end-to-end test."""
    listing = subprocess.run(["ctest", "--show-only=json-v1", "-L", "e2e"], cwd=build, check=True,
                             stdout=subprocess.PIPE, text=True).stdout
    tests = []
    for test in json.loads(listing)["tests"]:
        props = {p["name"]: p["value"] for p in test.get("properties", [])}
        tests.append({"name": test["name"], "command": test["command"],
                      "env": dict(v.partition("=")[::2] for v in props.get("ENVIRONMENT", [])),
                      "cwd": props.get("WORKING_DIRECTORY", build),
                      # as scripts/ci-sanitize.sh: the program is slower with its counters
                      "timeout": max(float(props.get("TIMEOUT", 0)), 900.0),
                      "long": "long" in props.get("LABELS", [])})
    if not tests:
        fail("ctest lists no end-to-end test in %s" % build)
    for test in tests:
        for word in test["command"] + list(test["env"].values()):
            if word.startswith(build + os.sep) and not os.path.exists(word):
                fail("%s needs %s, which is not built" % (test["name"], word))
    return tests


def write_wrapper(folder, program, build):
    """The program as the test starts it: each start noted in folder/starts, the counts written
    under folder/data (GCOV_PREFIX) at the paths their objects have under the build folder."""
    wrapper = os.path.join(folder, "twirlix")
    strip = len(build.strip(os.sep).split(os.sep))
    with open(wrapper, "w") as f:
        f.write("#!/bin/sh\necho >>%s\n" % shlex.quote(os.path.join(folder, "starts")))
        f.write("export GCOV_PREFIX=%s GCOV_PREFIX_STRIP=%d\n"
                % (shlex.quote(os.path.join(folder, "data")), strip))
        f.write('exec %s "$@"\n' % shlex.quote(program))
    os.chmod(wrapper, 0o755)
    return wrapper


def run_test(test, folder, program, build):
    os.makedirs(os.path.join(folder, "data"))
    wrapper = write_wrapper(folder, program, build)
    command = [wrapper if os.path.realpath(w) == program else w for w in test["command"]]
    if wrapper not in command:
        fail("%s does not name the program %s in its command" % (test["name"], program))
    start = time.monotonic()
    with open(os.path.join(folder, "log"), "wb") as log:
        proc = subprocess.Popen(command, cwd=test["cwd"], env=dict(os.environ, **test["env"]),
                                stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
        try:
            status = proc.wait(test["timeout"])
        except subprocess.TimeoutExpired:
            proc.send_signal(signal.SIGINT)  # the harness then ends what it started
            try:
                proc.wait(30)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
            status = "timed out after %.0f s" % test["timeout"]
    test["seconds"] = time.monotonic() - start
    test["status"] = status
    print("%-28s %s in %4.0f s" % (test["name"], "passed" if status == 0 else "FAILED",
                                   test["seconds"]), flush=True)


def gcov_lines(folder, build, src):
    """(lines of src/ that the program's objects hold, lines run at least once, runs that wrote
    counts), from the counts under folder/data and the build's notes files (.gcno)."""
    data = os.path.join(folder, "data")
    counts = sorted(os.path.relpath(p, data)
                    for p in glob.glob(os.path.join(data, "**", "*.gcda"), recursive=True))
    if not counts:
        return None
    for name in counts:
        notes = os.path.join(build, name[:-len(".gcda")] + ".gcno")
        if not os.path.exists(notes):
            fail("no %s for %s" % (notes, os.path.join(data, name)))
        os.symlink(notes, os.path.join(data, name[:-len(".gcda")] + ".gcno"))
    out = subprocess.run(["gcov", "--json-format", "--stdout"] + counts, cwd=data, check=True,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
    held, run = set(), set()
    for report in filter(None, out.splitlines()):
        report = json.loads(report)
        for source in report["files"]:
            path = os.path.normpath(os.path.join(report["current_working_directory"],
                                                 source["file"]))
            if not path.startswith(src + os.sep):
                continue
            path = os.path.relpath(path, os.path.dirname(src))
            for line in source["lines"]:
                held.add((path, line["line_number"]))
                if line["count"] > 0:
                    run.add((path, line["line_number"]))
    text = subprocess.run(["gcov", "--stdout", counts[0]], cwd=data, check=True,
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
    runs = int(text.split(":Runs:", 1)[1].split()[0])
    return held, run, runs


def smallest_set(lines, seconds):
    """The fewest tests whose lines together are all of them; of those, the quickest, then the
    first by name. Every set of 1 test is tried, then of 2, and so on."""
    every = sorted(set().union(*lines.values()))
    bit = {line: i for i, line in enumerate(every)}
    masks = {name: sum(1 << bit[line] for line in lines[name]) for name in lines}
    full = (1 << len(every)) - 1
    names = sorted(lines)
    for size in range(1, len(names) + 1):
        best = None
        for chosen in itertools.combinations(names, size):
            union = 0
            for name in chosen:
                union |= masks[name]
            if union == full:
                key = (sum(seconds[n] for n in chosen), chosen)
                best = key if best is None or key < best else best
        if best:
            return list(best[1])
    return []


def git(root, *args):
    return subprocess.run(["git"] + list(args), cwd=root, check=True, stdout=subprocess.PIPE,
                          text=True).stdout.strip()


def main(root, build, output, how):
    root, build = os.path.realpath(root), os.path.realpath(os.path.join(root, build))
    src, program = os.path.join(root, "src"), os.path.join(build, "twirlix")
    tests = e2e_tests(build)
    out_dir = os.path.join(build, "e2e-coverage")
    subprocess.run(["rm", "-rf", out_dir], check=True)
    for stale in glob.glob(os.path.join(build, "**", "*.gcda"), recursive=True):
        os.remove(stale)

    # The long ones first, so that the others run beside them.
    tests.sort(key=lambda t: (not t["long"], t["name"]))
    print("Running %d end-to-end tests, %d at a time; each one's output in %s/NAME/log"
          % (len(tests), JOBS, out_dir), flush=True)
    started = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(JOBS) as pool:
        for job in [pool.submit(run_test, t, os.path.join(out_dir, t["name"]), program, build)
                    for t in tests]:
            job.result()
    wall = time.monotonic() - started

    failed = [t for t in tests if t["status"] != 0]
    for t in failed:
        with open(os.path.join(out_dir, t["name"], "log"), errors="replace") as f:
            tail = f.readlines()[-30:]
        print("----- %s: %s; the end of %s/%s/log:\n%s" % (
            t["name"], t["status"] if isinstance(t["status"], str) else "status %d" % t["status"],
            out_dir, t["name"], "".join(tail)), file=sys.stderr)
    if failed:
        fail("%d test(s) failed, so their lines are not all counted: %s"
             % (len(failed), " ".join(t["name"] for t in failed)))
    stray = [p for p in glob.glob(os.path.join(build, "**", "*.gcda"), recursive=True)
             if not p.startswith(out_dir + os.sep)]
    if stray:
        fail("the program wrote counts outside a test's folder (run without the wrapper?): "
             + stray[0])

    held, lines, silent = set(), {}, {}
    print("\n%-28s %8s %7s %6s %6s %8s" % ("test", "seconds", "starts", "wrote", "lines", "only it"))
    for t in tests:
        folder = os.path.join(out_dir, t["name"])
        starts = os.path.join(folder, "starts")
        t["starts"] = len(open(starts).readlines()) if os.path.exists(starts) else 0
        found = gcov_lines(folder, build, src)
        if found is None:
            fail("%s: the program, started %d times, wrote no counts (%s/data has no .gcda): it "
                 "never exited normally, so its lines are unknown" % (t["name"], t["starts"], folder))
        held |= found[0]
        lines[t["name"]], t["runs"] = found[1], found[2]
        if t["runs"] < t["starts"]:
            silent[t["name"]] = "%d of %d" % (t["starts"] - t["runs"], t["starts"])
    suite = set().union(*lines.values())
    for t in tests:
        others = set().union(*(v for k, v in lines.items() if k != t["name"]))
        print("%-28s %8.0f %7d %6d %6d %8d" % (t["name"], t["seconds"], t["starts"], t["runs"],
                                              len(lines[t["name"]]), len(lines[t["name"]] - others)))
    for name, share in silent.items():
        print("%s: %s program runs ended without writing counts (ended by a signal?): the lines "
              "only they ran are not counted" % (name, share))

    seconds = {t["name"]: t["seconds"] for t in tests}
    chosen = smallest_set(lines, seconds)
    covered = set().union(*(lines[n] for n in chosen))
    assert covered == suite
    figure = ("%d of %d lines of src/ that the end-to-end suite runs (%.1f%% of the %d "
              "instrumented lines of src/)" % (len(covered), len(suite),
                                               100.0 * len(suite) / len(held), len(held)))
    changes = git(root, "status", "--porcelain", "--", ".", ":!" + output)
    commit = git(root, "rev-parse", "--short=12", "HEAD") + (
        ", with changes not committed" if changes else "")
    when = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    with open(os.path.join(root, output), "w") as f:
        f.write("# The end-to-end tests that the sanitizer build runs, as the label sanitizer_set "
                "(CMakeLists.txt):\n"
                "# the smallest set of them that makes the program run every line of src/ that "
                "the whole\n# end-to-end suite makes it run (gcov's line counts, in an optimised "
                "build: RelWithDebInfo).\n"
                "# Of the sets that small, the one that ran in the least time, then the first by "
                "name.\n"
                "# Made by %s on %s, at commit %s,\n# from %d end-to-end tests run in %.1f "
                "minutes, %d at a time. Made again whenever tests or src/ change.\n"
                "# These tests run %s.\n"
                % (how, when, commit, len(tests), wall / 60, JOBS, figure))
        for name, share in silent.items():
            f.write("# %s: %s program runs ended without writing their counts, which are not "
                    "in the figures.\n" % (name, share))
        f.write("".join(name + "\n" for name in chosen))
    print("\n%d of %d tests run %s; written to %s:\n  %s\n(the tests took %.1f minutes)"
          % (len(chosen), len(tests), figure, output, "\n  ".join(chosen), wall / 60))


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    main(*sys.argv[1:])
