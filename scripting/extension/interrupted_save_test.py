"""Ctrl+C during a save, in both layouts: either the save answers it before it replaces any file
(KeyboardInterrupt, and the project opens as before), or it replaces them and returns True; never
the new project on disk behind a KeyboardInterrupt. SIGINT is sent at moments spread over a save."""
import os
import random
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import Lumakorde
import grid_mesh

TRIALS = int(os.environ.get("LUMAK_INTERRUPTED_SAVES", "24"))
GRID = 150


def write_grid(path):
    grid_mesh.write_grid(path, GRID)


def reap(process):
    """Waits for the child's exit with os.waitpid: a KeyboardInterrupt raised inside Popen.wait can
    leave Popen's own lock held, and every later wait then runs out its time."""
    try:
        _, status = os.waitpid(process.pid, 0)
        process.returncode = os.waitstatus_to_exitcode(status)
    except ChildProcessError:
        process.returncode = 0


def label_on_disk(path):
    doc = Lumakorde.Document()
    if not doc.open(path):
        raise AssertionError("%s does not open" % path)
    return doc.chunks[0].label


class InterruptedSaveTest(unittest.TestCase):
    def test_ctrl_c_during_a_save_cancels_it_or_the_save_stands(self):
        rng = random.Random(TRIALS)
        with tempfile.TemporaryDirectory() as folder:
            mesh = os.path.join(folder, "grid.obj")
            write_grid(mesh)
            for layout in (".lkz", ".lkx"):
                with self.subTest(layout=layout):
                    path = os.path.join(folder, layout[1:], "p" + layout)
                    os.makedirs(os.path.dirname(path))
                    doc = Lumakorde.Document()
                    chunk = doc.addChunk()
                    self.assertTrue(chunk.importModel(mesh))
                    chunk.label = "saved 0"
                    start = time.monotonic()
                    self.assertTrue(doc.save(path))
                    took = time.monotonic() - start
                    cancelled = stood = 0
                    for trial in range(1, TRIALS + 1):
                        before = label_on_disk(path)
                        chunk.label = "saved %d" % trial
                        # The model is written again by every save, so each takes about as long.
                        chunk.model.vertices[0].coord = (float(trial), 0.0, 0.0)
                        # Sent from another process: a handler of this one would run only once the
                        # save returned.
                        delay = rng.uniform(0.0, 1.2) * took
                        killer = subprocess.Popen(["sh", "-c", "read go; sleep %.4f; kill -INT %d" % (delay, os.getpid())],
                                                  stdin=subprocess.PIPE)
                        saved = None
                        # Only says that it ran: a KeyboardInterrupt then comes from the save
                        # alone, never from this handler between the save's return and the line
                        # that keeps its result. A signal heard after the save is waited for here.
                        heard = []

                        def interrupted(signum, frame):
                            heard.append(signum)

                        previous = signal.signal(signal.SIGINT, interrupted)
                        try:
                            try:
                                killer.stdin.write(b"go\n")
                                killer.stdin.flush()
                                saved = doc.save()
                                # Heard after the save returned: the script stops at a later line.
                                reap(killer)
                                deadline = time.monotonic() + 60
                                while not heard:
                                    if time.monotonic() > deadline:
                                        raise AssertionError("trial %d: SIGINT sent, its handler never ran" % trial)
                                    time.sleep(0.001)
                            except KeyboardInterrupt:
                                pass
                            finally:
                                killer.stdin.close()
                                if killer.returncode is None:
                                    reap(killer)
                        finally:
                            signal.signal(signal.SIGINT, previous)
                        now = label_on_disk(path)
                        if saved is None:
                            self.assertEqual(now, before, "trial %d: a KeyboardInterrupt behind a save made" % trial)
                            cancelled += 1
                            # The document is as it was: saved again whole.
                            self.assertTrue(doc.save())
                            self.assertEqual(label_on_disk(path), "saved %d" % trial)
                        else:
                            self.assertIs(saved, True)
                            self.assertEqual(now, "saved %d" % trial)
                            stood += 1
                    print("\n%s: %d saves cancelled by Ctrl+C, %d stood" % (layout, cancelled, stood),
                          file=sys.stderr)


if __name__ == "__main__":
    unittest.main()
