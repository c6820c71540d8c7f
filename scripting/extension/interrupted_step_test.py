"""Ctrl+C at the edges of a step, where one from outside only lands by chance: noted by the
interpreter just before the step could hear it, heard after the step's last report, or heard at the
very end of the call (a save taking the lock of the project it wrote). A step
interrupted so either raises KeyboardInterrupt and leaves the chunk and the project as they were,
or returns True with its work done; never KeyboardInterrupt behind work done. The step raises the
signal on its own thread at that moment (lumak_testing.interrupt_next_step), so it has arrived when
the step goes on."""
import contextlib
import io
import os
import signal
import tempfile
import unittest

import Lumakorde
import grid_mesh
import lumak_testing

GRID = 30


def write_grid(path):
    grid_mesh.write_grid(path, GRID)


def label_on_disk(path):
    doc = Lumakorde.Document()
    if not doc.open(path):
        raise AssertionError("%s does not open" % path)
    return doc.chunks[0].label


def save_as(doc):
    """Saves under a name of its own beside the project, which takes that file's lock."""
    folder = os.path.join(os.path.dirname(doc.path), "as")
    os.makedirs(folder, exist_ok=True)
    return doc.save(os.path.join(folder, "q" + os.path.splitext(doc.path)[1]))


class InterruptedStepTest(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.folder = folder.name
        self.mesh = os.path.join(self.folder, "grid.obj")
        write_grid(self.mesh)
        # As an interactive python3 has it, whatever the runner left.
        previous = signal.signal(signal.SIGINT, signal.default_int_handler)
        self.addCleanup(signal.signal, signal.SIGINT, previous)

    def project(self, layout):
        """A saved project of its own with the grid, its chunk's label edited since."""
        self.projects = getattr(self, "projects", 0) + 1
        path = os.path.join(self.folder, "%d" % self.projects, "p" + layout)
        os.makedirs(os.path.dirname(path))
        doc = Lumakorde.Document()
        chunk = doc.addChunk()
        self.assertTrue(chunk.importModel(self.mesh))
        chunk.label = "saved"
        self.assertTrue(doc.save(path))
        chunk.label = "edited"
        return doc, chunk, path

    def state(self, doc, chunk):
        model = chunk.model
        return (len(model.faces), [tuple(v.coord) for v in model.vertices], label_on_disk(doc.path))

    # Each step, and what it leaves when it has done its work.
    STEPS = [
        ("smoothModel", lambda doc, chunk: chunk.smoothModel(passes=2)),
        ("decimateModel", lambda doc, chunk: chunk.decimateModel(face_count=500)),
        ("save", lambda doc, chunk: doc.save()),
        ("save as", lambda doc, chunk: save_as(doc)),
    ]

    def test_ctrl_c_noted_just_before_a_step_cancels_it_before_it_starts(self):
        for layout in (".lkz", ".lkx"):
            for name, step in self.STEPS:
                with self.subTest(layout=layout, step=name):
                    doc, chunk, _ = self.project(layout)
                    before = self.state(doc, chunk)
                    lumak_testing.interrupt_next_step("before")
                    result = None
                    with self.assertRaises(KeyboardInterrupt):
                        result = step(doc, chunk)
                    self.assertIsNone(result)
                    self.assertEqual(self.state(doc, chunk), before, "a cancelled %s changed the chunk" % name)
                    # Nothing is left pending: the step runs whole when asked again.
                    self.assertIs(step(doc, chunk), True)
                    self.assertNotEqual(self.state(doc, chunk), before)

    def test_ctrl_c_heard_after_a_step_finished_leaves_it_standing_and_says_so(self):
        # "end": once the call's own work after the step (a save's lock) is done too.
        for where, layout in [(w, l) for w in ("after", "end") for l in (".lkz", ".lkx")]:
            for name, step in self.STEPS:
                with self.subTest(where=where, layout=layout, step=name):
                    doc, chunk, _ = self.project(layout)
                    before = self.state(doc, chunk)
                    lumak_testing.interrupt_next_step(where)
                    result = None
                    out = io.StringIO()
                    try:
                        with contextlib.redirect_stdout(out):
                            result = step(doc, chunk)
                    except KeyboardInterrupt:
                        self.fail("KeyboardInterrupt behind a %s that did its work: the chunk %s" %
                                  (name, "changed" if self.state(doc, chunk) != before else "is as it was"))
                    self.assertIs(result, True)
                    self.assertNotEqual(self.state(doc, chunk), before)
                    self.assertIn("Ctrl+C came once the step had finished", out.getvalue())

    def test_a_scripts_own_handler_runs_inside_the_step_and_its_error_is_raised(self):
        heard = []

        def note(signum, frame):
            heard.append(signum)

        def stop(signum, frame):
            raise RuntimeError("stopped by the script's handler")

        for where in ("before", "after"):
            with self.subTest(where=where):
                doc, chunk, _ = self.project(".lkz")
                before = self.state(doc, chunk)
                signal.signal(signal.SIGINT, note)
                del heard[:]
                lumak_testing.interrupt_next_step(where)
                self.assertIs(chunk.smoothModel(), True)
                self.assertEqual(heard, [signal.SIGINT], "the script's handler did not run within the call")
                self.assertNotEqual(self.state(doc, chunk), before)

                before = self.state(doc, chunk)
                signal.signal(signal.SIGINT, stop)
                lumak_testing.interrupt_next_step(where)
                with self.assertRaisesRegex(RuntimeError, "stopped by the script's handler"):
                    chunk.smoothModel()
                # Raised before the step started, its error leaves the chunk as it was; raised
                # after, the script's handler chose to stop behind work done.
                if where == "before":
                    self.assertEqual(self.state(doc, chunk), before)


if __name__ == "__main__":
    unittest.main()
