"""One process saves an unpacked project in a loop while this one opens it in a loop: every open
shows one whole save (its chunk file, frame file and mesh from the same save) or refuses with a
reason, never a mix of two.

Each save n writes the chunk label "save n", the model's meta "Info/save" = n (the frame file) and
the first vertex at x = n (the mesh file), alternating the mesh between two shapes; the depth map of
the one camera holds n, the texture page's first pixel n % 251, and the dense cloud alternates
between its 148 points and the 100 left without class 3. Every product the reader takes in after
the open is its save's or refused. In CI the reader makes LUMAK_CONCURRENT_OPENS opens (default
1,000, a few seconds); a long run by hand sets it to thousands.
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
import grid_mesh
import lumak_testing as testing

OPENS = int(os.environ.get("LUMAK_CONCURRENT_OPENS", "1000"))

GRID = 12


def write_grid(path):
    grid_mesh.write_grid(path, GRID)


# The saving process: saves until the stop file appears, then prints how many it made.
SAVER = """
import os
import sys
import Lumakorde
path, stop = sys.argv[1], sys.argv[2]
doc = Lumakorde.Document()
assert doc.open(path)
chunk = doc.chunk
camera = chunk.cameras[0]
cloud = chunk.dense_cloud.copy()
n, refused = 0, 0
print("|begun|", flush=True)
while not os.path.exists(stop):
    n += 1
    chunk.label = "save %d" % n
    chunk.model.meta["Info/save"] = str(n)
    depth = Lumakorde.Image(4, 3, "Z", "F32")
    depth[0, 0] = (float(n),)
    chunk.depth_maps[camera].setImage(depth)
    page = Lumakorde.Image(4, 3, "RGBA", "U8")
    page[0, 0] = (n % 251, 0, 0, 255)
    chunk.model.setTexture(page, 0)
    chunk.dense_cloud = cloud.copy()
    if n % 2:
        chunk.dense_cloud.removePoints(3)
    # Two shapes by turns, each save's own first vertex.
    vertex = chunk.model.vertices[1]
    vertex.coord = (1.0, 0.0, 0.5 if n % 2 else -0.5)
    chunk.model.vertices[0].coord = (float(n), 0.0, 0.0)
    if not doc.save():
        refused += 1
print("|saves %d %d|" % (n, refused), flush=True)
"""


def exported_points(chunk, folder):
    """The dense cloud's points as its file gives them, or None when the read is refused."""
    path = os.path.join(folder, "points.ply")
    try:
        if not chunk.exportPoints(path, binary=False, source=Lumakorde.DensePoints):
            return None
    except RuntimeError:
        return None
    with open(path, "rb") as ply:
        header = ply.read().split(b"end_header")[0].decode()
    os.remove(path)
    [count] = [line.split()[2] for line in header.splitlines() if line.startswith("element vertex")]
    return int(count)


def late_products(chunk, folder):
    """What the depth map, texture page and dense cloud read after the open hold; None for each
    refused."""
    try:
        image = chunk.depth_maps[chunk.cameras[0]].image()
        depth = None if image is None else image[0, 0][0]
    except RuntimeError:
        depth = None
    try:
        page = chunk.model.texture(0)
        texel = None if page is None else page[0, 0][0]
    except RuntimeError:
        texel = None
    return (depth, texel, exported_points(chunk, folder))


def seen_state(doc, folder):
    """The save each part of the open document comes from, or None where a part is missing."""
    chunk = doc.chunk
    if chunk is None:
        return None
    label = chunk.label
    try:
        model = chunk.model
    except RuntimeError:
        # Its file refused when read late: the refusal, also printed, is the open's reason.
        model = None
    if model is None:
        return (label, None, None, None)
    first, second = model.vertices[0].coord, model.vertices[1].coord
    return (label, model.meta["Info/save"], (first[0], second[2]), late_products(chunk, folder))


class ConcurrentOpenTest(unittest.TestCase):
    def test_an_open_beside_a_saving_process_sees_one_whole_save_or_refuses(self):
        with tempfile.TemporaryDirectory() as folder:
            mesh = os.path.join(folder, "grid.obj")
            write_grid(mesh)
            path = os.path.join(folder, "project", "p.lkx")
            os.makedirs(os.path.dirname(path))
            doc = Lumakorde.Document()
            chunk = doc.addChunk()
            chunk.dense_cloud = testing.dense_chunk().dense_cloud.copy()
            chunk.depth_maps = Lumakorde.DepthMaps()
            depth = Lumakorde.DepthMap()
            depth.setImage(Lumakorde.Image(4, 3, "Z", "F32"))
            testing.put_depth_map(chunk.depth_maps, chunk.addCamera(), depth)
            with contextlib.redirect_stdout(io.StringIO()):
                self.assertTrue(chunk.importModel(mesh))
                self.assertTrue(chunk.model.setTexture(Lumakorde.Image(4, 3, "RGBA", "U8"), 0))
                chunk.label = "save 0"
                chunk.model.meta["Info/save"] = "0"
                self.assertTrue(doc.save(path))
            stop = os.path.join(folder, "stop")
            # The saver's lines go to a file, which never fills as a pipe would.
            saved = open(os.path.join(folder, "saver"), "w+b")
            saver = subprocess.Popen([sys.executable, "-c", SAVER, path, stop], stdout=saved,
                                     stderr=subprocess.STDOUT)
            whole, refused, mixed, seen, reasons = 0, 0, [], set(), set()
            late_refused, not_opened = 0, 0
            exports = os.path.join(folder, "exports")
            os.makedirs(exports)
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
                    state = seen_state(reader, exports) if opened else None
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
                        not_opened += not opened
                        continue
                    label, meta, (x, z), (depth, texel, points) = state
                    n = int(meta)
                    late = ((depth, float(n)), (texel, n % 251), (points, 100 if n % 2 else 148))
                    if label != "save %d" % n or x != float(n) or (n > 0 and z != (0.5 if n % 2 else -0.5)):
                        mixed.append(state)
                    elif n > 0 and any(got is not None and got != want for got, want in late):
                        mixed.append(state)
                    else:
                        if n > 0 and any(got is None for got, _ in late):
                            # A product read late and refused names its file and reason.
                            self.assertRegex(said, r"can't load .*(saved by someone else|cannot)", said)
                            late_refused += 1
                            reasons.add(" / ".join(line for line in said.splitlines()
                                                   if line.startswith("can't")))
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
            print("\n%d opens beside %d saves (%d refused): %d whole, from %d saves; %d refused (%d not opened); "
                  "%d mixed; %d with a product read late refused"
                  % (whole + refused + len(mixed), made, failed, whole, len(seen), refused, not_opened,
                     len(mixed), late_refused))
            for reason in sorted(reasons):
                print("  refused: %s" % reason.replace(folder, "<folder>"))
            self.assertEqual(mixed, [])
            self.assertEqual(failed, 0)
            # The opens met many saves, not one state over and over.
            self.assertGreater(len(seen), min(OPENS // 10, made // 10))


if __name__ == "__main__":
    unittest.main()
