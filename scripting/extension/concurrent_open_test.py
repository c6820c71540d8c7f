"""One process saves an unpacked project in a loop while this one opens it in a loop: every open
shows one whole save (its chunk file, frame file and mesh from the same save) or refuses with a
reason, never a mix of two.

Each save n writes the chunk label "save n", the model's meta "Info/save" = n (the frame file) and
the first vertex at x = n (the mesh file), alternating the mesh between two shapes. In CI the
reader makes LUMAK_CONCURRENT_OPENS opens (default 1,000, a few seconds); a long run by hand sets it
to thousands.
"""
import contextlib
import io
import os
import subprocess
import sys
import tempfile
import time
import unittest

import Lumakorde

OPENS = int(os.environ.get("LUMAK_CONCURRENT_OPENS", "1000"))

GRID = 12


def write_grid(path):
    with open(path, "w") as f:
        for y in range(GRID):
            for x in range(GRID):
                f.write("v %d %d %g\n" % (x, y, ((7 * x + 13 * y) % 5) * 0.1))
        for y in range(GRID - 1):
            for x in range(GRID - 1):
                a = y * GRID + x + 1
                f.write("f %d %d %d\nf %d %d %d\n" % (a, a + 1, a + GRID, a + 1, a + GRID + 1, a + GRID))


# The saving process: saves until the stop file appears, then prints how many it made.
SAVER = """
import os
import sys
import Lumakorde
path, stop = sys.argv[1], sys.argv[2]
doc = Lumakorde.Document()
assert doc.open(path)
chunk = doc.chunk
n, refused = 0, 0
print("|begun|", flush=True)
while not os.path.exists(stop):
    n += 1
    chunk.label = "save %d" % n
    chunk.model.meta["Info/save"] = str(n)
    # Two shapes by turns, each save's own first vertex.
    vertex = chunk.model.vertices[1]
    vertex.coord = (1.0, 0.0, 0.5 if n % 2 else -0.5)
    chunk.model.vertices[0].coord = (float(n), 0.0, 0.0)
    if not doc.save():
        refused += 1
print("|saves %d %d|" % (n, refused), flush=True)
"""


def seen_state(doc):
    """The save each part of the open document comes from, or None where a part is missing."""
    chunk = doc.chunk
    if chunk is None:
        return None
    label = chunk.label
    model = chunk.model
    if model is None:
        return (label, None, None)
    first, second = model.vertices[0].coord, model.vertices[1].coord
    return (label, model.meta["Info/save"], (first[0], second[2]))


class ConcurrentOpenTest(unittest.TestCase):
    def test_an_open_beside_a_saving_process_sees_one_whole_save_or_refuses(self):
        with tempfile.TemporaryDirectory() as folder:
            mesh = os.path.join(folder, "grid.obj")
            write_grid(mesh)
            path = os.path.join(folder, "project", "p.lkx")
            os.makedirs(os.path.dirname(path))
            doc = Lumakorde.Document()
            chunk = doc.addChunk()
            with contextlib.redirect_stdout(io.StringIO()):
                self.assertTrue(chunk.importModel(mesh))
                chunk.label = "save 0"
                chunk.model.meta["Info/save"] = "0"
                self.assertTrue(doc.save(path))
            stop = os.path.join(folder, "stop")
            # The saver's lines go to a file, which never fills as a pipe would.
            saved = open(os.path.join(folder, "saver"), "w+b")
            saver = subprocess.Popen([sys.executable, "-c", SAVER, path, stop], stdout=saved,
                                     stderr=subprocess.STDOUT)
            whole, refused, mixed, seen, reasons = 0, 0, [], set(), set()
            # The module's lines reach the process's own output: each open's are read back from a
            # file in its place.
            lines = open(os.path.join(folder, "lines"), "w+b")
            kept = os.dup(1)
            try:
                begun = time.monotonic() + 120
                while time.monotonic() < begun and saver.poll() is None:
                    saved.seek(0)
                    if b"|begun|" in saved.read():
                        break
                    time.sleep(0.01)
                sys.stdout.flush()
                os.dup2(lines.fileno(), 1)
                deadline = time.monotonic() + 600
                while whole + refused < OPENS and time.monotonic() < deadline and saver.poll() is None:
                    reader = Lumakorde.Document()
                    start = lines.seek(0, os.SEEK_END)
                    opened = reader.open(path)
                    state = seen_state(reader) if opened else None
                    del reader
                    sys.stdout.flush()
                    lines.seek(start)
                    said = lines.read().decode(errors="replace")
                    if not opened or state is None or state[1] is None:
                        # A refusal names its reason.
                        self.assertRegex(said, r"(can't|saved by someone else|changed since)", said)
                        reasons.add(" / ".join(line for line in said.splitlines()
                                               if not line.startswith(("loading chunk", "loaded project"))))
                        refused += 1
                        continue
                    label, meta, (x, z) = state
                    n = int(meta)
                    if label != "save %d" % n or x != float(n) or (n > 0 and z != (0.5 if n % 2 else -0.5)):
                        mixed.append(state)
                    else:
                        whole += 1
                        seen.add(n)
            finally:
                sys.stdout.flush()
                os.dup2(kept, 1)
                os.close(kept)
                lines.close()
                open(stop, "w").close()
                saver.wait(timeout=120)
                saved.seek(0)
                out = saved.read().decode(errors="replace")
                saved.close()
            self.assertEqual(saver.returncode, 0, out[-3000:])
            saves = [line for line in out.splitlines() if line.startswith("|saves ")]
            self.assertTrue(saves, out[-3000:])
            made, failed = (int(v) for v in saves[-1].strip("|").split()[1:])
            print("\n%d opens beside %d saves (%d refused): %d whole, from %d saves; %d refused; %d mixed"
                  % (whole + refused + len(mixed), made, failed, whole, len(seen), refused, len(mixed)))
            for reason in sorted(reasons):
                print("  refused: %s" % reason.replace(folder, "<folder>"))
            self.assertEqual(mixed, [])
            self.assertEqual(failed, 0)
            # The opens met many saves, not one state over and over.
            self.assertGreater(len(seen), min(OPENS // 10, made // 10))


if __name__ == "__main__":
    unittest.main()
