"""Processes saving one project in loops, in both layouts: every save that returns True is in the
line of saves the final file comes from (none is lost), every open shows one save whole, and a save
that overlaps another is refused, naming the file.

Each process opens the project, labels its first chunk with a token of its own (process and
count) and appends the token to the document's "Info/line" metadata, then saves; a refused save
opens the project again. The line in the final file lists every save it comes from; an open whose
first chunk's label (the chunk file) is not the last token of its line (the document file) is torn.
With LUMAK_WHOLE_SECONDS set, each process also sets every file's time to the whole second after
its saves, as a file system with whole-second times keeps them.

LUMAK_SAVE_LOOP_SECONDS (default 4) and LUMAK_SAVE_PROCESSES (default 2) set a long run by hand;
LUMAK_SAVE_KILLS (default 8) the number of archive saves killed at random moments.
"""
import gc
import json
import os
import random
import subprocess
import sys
import tempfile
import time
import unittest

import Lumakorde
import grid_mesh

SECONDS = float(os.environ.get("LUMAK_SAVE_LOOP_SECONDS", "4"))
PROCESSES = int(os.environ.get("LUMAK_SAVE_PROCESSES", "2"))
KILLS = int(os.environ.get("LUMAK_SAVE_KILLS", "8"))

# One saving process: saves in a loop until the stop file appears, then prints what it did.
SAVER = r"""
import json, os, sys, time
import Lumakorde
path, stop, name, whole = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4] == "1"
folder = os.path.dirname(path)

# The module's lines go to this process's output, which the test reads.
def quiet(call, *args):
    return call(*args), ""

def whole_seconds():
    second = int(time.time())
    for root, _, files in os.walk(folder):
        for f in files:
            try:
                os.utime(os.path.join(root, f), (second, second))
            except OSError:
                pass

def opened():
    doc = Lumakorde.Document()
    ok, said = quiet(doc.open, path)
    if not ok:
        return None, False
    line = doc.meta["Info/line"] or ""
    tokens = line.split(";") if line else []
    torn = bool(tokens) and doc.chunks[0].label != tokens[-1]
    return doc, torn

saved, refused, torn, opens, unopened = [], 0, 0, 0, 0
doc, t = opened()
opens += 1
torn += t
n = 0
print("|begun|", flush=True)
while not os.path.exists(stop):
    if doc is None:
        doc, t = opened()
        opens += 1
        torn += t
        unopened += doc is None
        continue
    n += 1
    token = "%s.%d" % (name, n)
    line = doc.meta["Info/line"] or ""
    doc.meta["Info/line"] = (line + ";" if line else "") + token
    doc.chunks[0].label = token
    ok, said = quiet(doc.save)
    if ok:
        saved.append(token)
        if whole:
            # The times as such a file system keeps them, read again as an open reads them.
            whole_seconds()
            doc, t = opened()
            opens += 1
            torn += t
    else:
        refused += 1
        doc, t = opened()
        opens += 1
        torn += t
print("|done " + json.dumps({"saved": saved, "refused": refused, "torn": torn, "opens": opens,
                             "unopened": unopened}) + "|", flush=True)
"""

# A child made by fork() that ends with sys.exit: the parent's lock must stay.
FORKER = r"""
import os, sys
import Lumakorde
path = sys.argv[1]
doc = Lumakorde.Document()
assert doc.open(path)
folder = os.path.dirname(path)
locks = lambda: sorted(f for f in os.listdir(folder) if f.startswith(".") and f.endswith(".lock"))
before = locks()
child = os.fork()
if child == 0:
    sys.exit(0)
os.waitpid(child, 0)
print("|%s|%s|" % (",".join(before), ",".join(locks())), flush=True)
"""


# Saves the project in a loop until it is killed.
KILLED_SAVER = r"""
import sys
import Lumakorde
doc = Lumakorde.Document()
assert doc.open(sys.argv[1])
print("|begun|", flush=True)
n = 0
while True:
    n += 1
    doc.chunks[0].label = "save %d" % n
    doc.save()
"""

GRID = 120


def write_grid(path):
    grid_mesh.write_grid(path, GRID)


def make_project(path):
    doc = Lumakorde.Document()
    chunk = doc.addChunk()
    chunk.label = "start"
    doc.addChunk().label = "second"
    if not doc.save(path):
        raise RuntimeError("can't save %s" % path)


def final_line(path):
    doc = Lumakorde.Document()
    if not doc.open(path):
        raise RuntimeError("can't open %s" % path)
    line = doc.meta["Info/line"] or ""
    tokens = line.split(";") if line else []
    return tokens, bool(tokens) and doc.chunks[0].label != tokens[-1]


def run_savers(folder, layout, processes, seconds, whole):
    """What the savers did and the final line; the savers run for seconds together."""
    path = os.path.join(folder, "project", "p" + layout)
    os.makedirs(os.path.dirname(path))
    make_project(path)
    stop = os.path.join(folder, "stop")
    outputs, savers = [], []
    for i in range(processes):
        out = open(os.path.join(folder, "saver%d" % i), "w+b")
        outputs.append(out)
        savers.append(subprocess.Popen([sys.executable, "-c", SAVER, path, stop, "p%d" % i, "1" if whole else "0"],
                                       stdout=out, stderr=subprocess.STDOUT))
    try:
        deadline = time.monotonic() + 120
        for out, saver in zip(outputs, savers):
            while time.monotonic() < deadline and saver.poll() is None:
                out.seek(0)
                if b"|begun|" in out.read():
                    break
                time.sleep(0.01)
        time.sleep(seconds)
    finally:
        open(stop, "w").close()
        for saver in savers:
            saver.wait(timeout=300)
    results = []
    for out, saver in zip(outputs, savers):
        out.seek(0)
        text = out.read().decode(errors="replace")
        out.close()
        done = [line for line in text.splitlines() if line.startswith("|done ")]
        if saver.returncode != 0 or not done:
            raise AssertionError("a saver failed:\n" + text[-3000:])
        result = json.loads(done[-1][len("|done "):-1])
        result["reasons"] = sorted({line.replace(folder, "<folder>") for line in text.splitlines()
                                    if line.startswith("can't save")})
        results.append(result)
    line, torn = final_line(path)
    return results, line, torn


def summary(layout, processes, results, line, torn_final):
    saved = [t for r in results for t in r["saved"]]
    lost = [t for t in saved if t not in set(line)]
    return {"layout": layout, "processes": processes, "saves True": len(saved), "lost": len(lost),
            "refused": sum(r["refused"] for r in results), "opens": sum(r["opens"] for r in results),
            "torn opens": sum(r["torn"] for r in results) + int(torn_final),
            "unopened": sum(r["unopened"] for r in results), "line": len(line),
            "reasons": sorted({x for r in results for x in r["reasons"]}), "lost tokens": lost[:10]}


class ConcurrentSaveTest(unittest.TestCase):
    def check(self, whole):
        for layout in (".lkz", ".lkx"):
            with self.subTest(layout=layout), tempfile.TemporaryDirectory() as folder:
                results, line, torn = run_savers(folder, layout, PROCESSES, SECONDS, whole)
                s = summary(layout, PROCESSES, results, line, torn)
                print("\n%s, %d processes%s: %d saves True, %d lost, %d refused, %d opens, %d torn, "
                      "final line of %d saves" % (layout, PROCESSES, ", whole seconds" if whole else "",
                                                  s["saves True"], s["lost"], s["refused"], s["opens"],
                                                  s["torn opens"], s["line"]), file=sys.stderr)
                for reason in s["reasons"]:
                    print("  refused: %s" % reason, file=sys.stderr)
                self.assertEqual(s["lost tokens"], [])
                self.assertEqual(s["torn opens"], 0)
                # The saves overlapped: some were refused, and each refusal named its cause.
                self.assertGreater(s["saves True"], 0)
                for reason in s["reasons"]:
                    self.assertRegex(reason, r"can't save project: .*(saved by someone else|being saved by)")

    def test_processes_saving_in_loops_lose_no_save_that_returned_true(self):
        self.check(False)

    def test_the_same_where_times_are_whole_seconds(self):
        self.check(True)

    def test_archive_saves_killed_at_random_moments_leave_nothing_beside_the_project_after_the_next_open(self):
        rng = random.Random(KILLS)
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "project", "p.lkz")
            os.makedirs(os.path.dirname(path))
            mesh = os.path.join(folder, "grid.obj")
            write_grid(mesh)
            doc = Lumakorde.Document()
            chunk = doc.addChunk()
            self.assertTrue(chunk.importModel(mesh))
            self.assertTrue(doc.save(path))
            del doc
            left_by_kills, left_after_opens = 0, []
            for kill in range(KILLS):
                out = open(os.path.join(folder, "saver"), "w+b")
                saver = subprocess.Popen([sys.executable, "-c", KILLED_SAVER, path], stdout=out,
                                         stderr=subprocess.STDOUT)
                deadline = time.monotonic() + 120
                while time.monotonic() < deadline and saver.poll() is None:
                    out.seek(0)
                    if b"|begun|" in out.read():
                        break
                    time.sleep(0.01)
                # A moment within the first few saves.
                time.sleep(rng.uniform(0.0, 0.5))
                saver.kill()
                saver.wait()
                out.close()
                left_by_kills += len(os.listdir(os.path.dirname(path))) - 1
                reader = Lumakorde.Document()
                self.assertTrue(reader.open(path), "kill %d" % kill)
                del reader
                gc.collect()
                left_after_opens += [n for n in os.listdir(os.path.dirname(path)) if n != "p.lkz"]
            print("\n%d archive saves killed: %d files left beside the project, %d after the next opens"
                  % (KILLS, left_by_kills, len(left_after_opens)), file=sys.stderr)
            self.assertEqual(left_after_opens, [])

    def test_a_forked_child_that_exits_keeps_its_parents_lock(self):
        with tempfile.TemporaryDirectory() as folder:
            for layout in (".lkz", ".lkx"):
                with self.subTest(layout=layout):
                    path = os.path.join(folder, layout[1:], "p" + layout)
                    os.makedirs(os.path.dirname(path))
                    make_project(path)
                    out = subprocess.run([sys.executable, "-c", FORKER, path], capture_output=True, text=True,
                                         timeout=120)
                    lines = [l for l in out.stdout.splitlines() if l.startswith("|")]
                    self.assertTrue(lines, out.stdout + out.stderr)
                    _, before, after, _ = lines[-1].split("|")
                    self.assertTrue(before, "the parent holds a lock")
                    self.assertEqual(after, before)


if __name__ == "__main__":
    unittest.main()
