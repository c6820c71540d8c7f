"""Ctrl+C in a plain python3 stops buildDenseCloud, buildModel and buildTexture on the monstree
photos and leaves the chunk as it was: its cloud's points and bytes, its model's faces and bytes
and its page. How long each takes to stop is measured beside the benchmarks
(scripting/bench/interrupt_latency.py), not here."""
import glob
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import interrupted_steps  # noqa: E402

PHOTOS = sorted(glob.glob(os.path.join(os.environ.get("LUMAK_SHARED_DATA", ""), "monstree", "*.JPG")))
# ctest's code for a test that could not run.
SKIPPED = 77


class RealPhotoScriptInterrupts(unittest.TestCase):
    def test_a_step_stopped_by_ctrl_c_leaves_the_chunk_as_it_was(self):
        with tempfile.TemporaryDirectory() as folder:
            project = os.path.join(folder, "start", "start.lkx")
            os.makedirs(os.path.dirname(project))
            interrupted_steps.prepare(PHOTOS, project)
            # Each delay falls well inside its step's run on the machine's threads (the cloud's depth
            # maps, the model's octree and solve, the page's blend or encoding).
            for step, delay in (("buildDenseCloud", 1.0), ("buildModel", 0.3), ("buildTexture", 3.0)):
                with self.subTest(step=step):
                    run = interrupted_steps.interrupt(project, folder, step, delay)
                    self.assertIsNotNone(run["signalled"], "%s ended before the signal" % step)
                    self.assertEqual(run["outcome"], "interrupted 'aborted by user'")
                    self.assertEqual(run["after"], run["before"])
                    before = run["before"]
                    self.assertGreater(before["points"], 10000)
                    self.assertEqual((before["faces"], before["page"][:2]), (2000, [512, 512]))


if __name__ == "__main__":
    if not PHOTOS:
        print("no monstree photos under LUMAK_SHARED_DATA (%r)" % os.environ.get("LUMAK_SHARED_DATA"))
        sys.exit(SKIPPED)
    unittest.main()
