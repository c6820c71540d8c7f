"""The Document and Chunk types, loaded as an extension by python3.11: the document's chunks, project
files and operations over several chunks; the chunk's frames, values and editing methods."""

import contextlib
import io
import os
import re
import resource
import shutil
import signal
import sys
import tempfile
import threading
import unittest

import Lumakorde
import lumak_products as products
import lumak_projects as projects
import lumak_testing as testing

Chunk = Lumakorde.Chunk
Document = Lumakorde.Document


def project_files(folder):
    """The files of a folder, without the lock files of the projects open there."""
    return sorted(name for name in os.listdir(folder) if not (name.startswith(".") and name.endswith(".lock")))


def quiet_native(call, *args):
    """The call's result; what the native code printed is dropped."""
    return projects.native_output(lambda: call(*args))[0]


def raises(case, error, text, call, *args, **kwargs):
    """assertRaises that also checks the exception's exact class and text."""
    with case.assertRaises(error) as caught:
        call(*args, **kwargs)
    case.assertIs(type(caught.exception), error)
    case.assertEqual(str(caught.exception), text)


def labelled_document(*labels):
    doc = Document()
    for label in labels:
        doc.addChunk().label = label
    return doc


class DocumentTest(unittest.TestCase):
    def test_a_new_document(self):
        doc = Document()
        self.assertEqual((repr(doc), doc.chunks, doc.chunk, doc.path), ("<Document ''>", [], None, ""))
        doc.path = "/nowhere/project.lkz"
        self.assertEqual((doc.path, str(doc)), ("/nowhere/project.lkz", "<Document '/nowhere/project.lkz'>"))
        self.assertFalse(os.path.exists("/nowhere/project.lkz"))
        raises(self, TypeError, "expected string value", setattr, doc, "path", 5)

    def test_add_chunk_numbers_after_the_highest_label(self):
        doc = labelled_document("Chunk 1", "Chunk 7")
        chunk = doc.addChunk()
        self.assertEqual([c.label for c in doc.chunks], ["Chunk 1", "Chunk 7", "Chunk 8"])
        self.assertEqual(chunk, doc.chunks[2])
        self.assertEqual(chunk.key, 2)

    def test_add_chunk_takes_only_a_detached_chunk(self):
        doc, other = Document(), labelled_document("Other")
        detached = Chunk()
        self.assertEqual(detached.key, -1)
        added = doc.addChunk(detached)
        self.assertEqual((added, added.key, doc.chunk), (detached, 0, detached))
        self.assertIsNone(doc.addChunk(other.chunks[0]))
        self.assertEqual((len(doc.chunks), len(other.chunks)), (1, 1))
        self.assertRaises(TypeError, doc.addChunk, "Chunk")

    def test_append_copies_every_chunk_and_keeps_the_source(self):
        a, b = labelled_document("A1"), labelled_document("B1", "B2")
        self.assertIs(a.append(b), True)
        self.assertEqual([c.label for c in b.chunks], ["B1", "B2"])
        self.assertEqual([c.label for c in a.chunks], ["A1", "B1", "B2"])
        self.assertEqual(len({c.key for c in a.chunks}), 3)
        # Copies: an edit of one document is not the other's.
        a.chunks[1].label = "edited"
        self.assertEqual(b.chunks[0].label, "B1")
        raises(self, TypeError, "Document.append(): expected Document object as an argument", a.append, "B")

    def test_remove(self):
        doc, other = labelled_document("A", "B", "C"), labelled_document("X")
        foreign = other.chunks[0]
        # A chunk of another document, or one removed already, is named: nothing is removed.
        raises(self, ValueError, "chunk 'X' is not in this document", doc.remove, [doc.chunks[0], foreign])
        raises(self, ValueError, "chunk 'X' is not in this document", doc.remove, foreign)
        raises(self, ValueError, "item is not a Chunk object", doc.remove, 5)
        self.assertEqual((len(doc.chunks), len(other.chunks)), (3, 1))
        first = doc.chunks[0]
        self.assertIs(doc.remove(items=[first, doc.chunks[2]]), True)
        self.assertEqual([c.label for c in doc.chunks], ["B"])
        raises(self, ValueError, "chunk 'A' is not in this document", doc.remove, first)
        self.assertIs(doc.clear(), True)
        self.assertEqual((doc.chunks, doc.path), ([], ""))

    def test_active_chunk_of_this_document_only(self):
        doc, other = labelled_document("A", "B"), labelled_document("X", "Y")
        doc.chunk = doc.chunks[1]
        self.assertEqual(doc.chunk.label, "B")
        # The other document's second chunk has this document's second key.
        raises(self, ValueError, "chunk does not belong to this document", setattr, doc, "chunk", other.chunks[0])
        raises(self, ValueError, "chunk does not belong to this document", setattr, doc, "chunk", Chunk())
        raises(self, TypeError, "expected value of class Chunk", setattr, doc, "chunk", None)
        self.assertEqual(doc.chunk.label, "B")

    def test_meta_changes_the_document(self):
        doc = Document()
        doc.meta["Info/Author"] = "me"
        self.assertEqual(doc.meta["Info/Author"], "me")


class ProjectFileTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.folder.cleanup()

    def path(self, name):
        return os.path.join(self.folder.name, name)

    def test_save_and_open_round_trips(self):
        # Each unpacked project in a folder of its own: two in one folder would share "chunk0".
        for name in ("project.lkz", "project.lkx", "upper/Upper.LKX"):
            with self.subTest(name=name):
                os.makedirs(os.path.dirname(self.path(name)), exist_ok=True)
                doc = labelled_document("First", "Second")
                camera = doc.chunks[1].addCamera()
                camera.label = "IMG_1"
                camera.reference.location = (10.5, -20.25, 300)
                camera.reference.enabled = False
                doc.chunks[1].accuracy_cameras = 2.5
                self.assertIs(doc.save(self.path(name)), True)
                self.assertEqual(doc.path, os.path.abspath(self.path(name)))
                back = Document()
                self.assertIs(back.open(self.path(name)), True)
                self.assertEqual(back.path, os.path.abspath(self.path(name)))
                self.assertEqual([c.label for c in back.chunks], ["First", "Second"])
                read = back.chunks[1]
                self.assertEqual([c.label for c in read.cameras], ["IMG_1"])
                self.assertEqual(list(read.cameras[0].reference.location), [10.5, -20.25, 300])
                self.assertIs(read.cameras[0].reference.enabled, False)
                self.assertEqual(read.accuracy_cameras, 2.5)

    def test_reopening_gives_back_the_texture_vertices_that_were_saved(self):
        # Two texture vertices at one place (2 and 3) and one no face uses (5): the file keeps one
        # coordinate pair per corner, so from the first save on the model holds what a reopen gives.
        def corners(model):
            return [[tuple(model.tex_vertices[i].coord) for i in face.tex_vertices] for face in model.faces]

        for name in ("uv.lkz", "uv.lkx"):
            with self.subTest(name=name):
                made = products.mesh_chunk([(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0)], [(0, 1, 2), (0, 2, 3)],
                                           tex_vertices=[(0, 0), (1, 0), (1, 1), (1, 1), (0, 1), (0.5, 0.5)],
                                           tex_faces=[(0, 1, 2), (0, 3, 4)])
                doc = Document()
                model = doc.addChunk(made.copy()).model
                expected = corners(model)
                self.assertEqual(len(model.tex_vertices), 6)
                for _ in range(2):
                    self.assertIs(doc.save(self.path(name)), True)
                    back = Document()
                    self.assertIs(back.open(self.path(name)), True)
                    reopened = back.chunk.model
                    self.assertEqual((len(model.tex_vertices), len(reopened.tex_vertices)), (4, 4))
                    self.assertEqual((corners(model), corners(reopened)), (expected, expected))
                    doc = back
                    model = reopened

    def test_two_unpacked_projects_in_one_folder_never_overwrite_each_other(self):
        first = Document()
        chunk = first.addChunk(products.mesh_chunk([(0, 0, 0), (1, 0, 0), (1, 1, 0)], [(0, 1, 2)]).copy())
        for _ in range(6):
            chunk.addCamera()
        self.assertIs(first.save(self.path("a.lkx")), True)
        second = Document()
        second.addChunk().addCamera()
        taken = "folder %s holds the chunks of a.lkx" % self.path("chunk0")
        # A new project beside it, and the first one saved under another name there.
        for doc, name in ((second, "b.lkx"), (first, "c.lkx")):
            with self.subTest(name=name):
                earlier = doc.path
                result, native = projects.native_output(lambda: doc.save(self.path(name)))
                self.assertIs(result, False)
                self.assertEqual(native.splitlines()[0], "can't save project: %s: %s" % (self.path(name), taken))
                self.assertEqual(doc.path, earlier)
                self.assertFalse(os.path.exists(self.path(name)))
        back = Document()
        self.assertIs(back.open(self.path("a.lkx")), True)
        self.assertEqual((len(back.chunk.cameras), len(back.chunk.model.faces)), (6, 1))
        # In a folder of its own it goes, and in place the first saves as before.
        os.mkdir(self.path("b"))
        self.assertIs(second.save(os.path.join(self.path("b"), "b.lkx")), True)
        first.chunk.label = "Renamed"
        first.chunk.enabled = False
        self.assertIs(first.save(), True)
        self.assertIs(back.open(self.path("a.lkx")), True)
        self.assertEqual((back.chunk.label, back.chunk.enabled, len(back.chunk.cameras)), ("Renamed", False, 6))

    def test_what_a_script_sets_survives_a_save_in_place(self):
        def user_calib(sensor):
            calibration = sensor.user_calib or Lumakorde.Calibration()
            calibration.k1 = 0.123
            sensor.user_calib = calibration

        def station(group):
            group.type = Lumakorde.CameraGroup.Station

        def disable(camera):
            camera.enabled = False

        # (what, where, how it is set, what it reads back as)
        rows = [
            ("sensor label", lambda c: c.sensors[0], lambda s: setattr(s, "label", "S"), lambda s: s.label, "S"),
            ("user calibration", lambda c: c.sensors[0], user_calib, lambda s: s.user_calib and s.user_calib.k1, 0.123),
            ("fixed sensor", lambda c: c.sensors[0], lambda s: setattr(s, "fixed", True), lambda s: s.fixed, True),
            ("focal length", lambda c: c.sensors[0], lambda s: setattr(s, "focal_length", 24.0),
             lambda s: s.focal_length, 24.0),
            ("group label", lambda c: c.camera_groups[0], lambda g: setattr(g, "label", "G"), lambda g: g.label, "G"),
            ("group type", lambda c: c.camera_groups[0], station, lambda g: g.type, Lumakorde.CameraGroup.Station),
            ("master channel", lambda c: c, lambda c: setattr(c, "master_channel", 1), lambda c: c.master_channel, 1),
            ("tie point accuracy", lambda c: c, lambda c: setattr(c, "accuracy_tiepoints", 0.5),
             lambda c: c.accuracy_tiepoints, 0.5),
            ("camera label", lambda c: c.cameras[0], lambda k: setattr(k, "label", "K"), lambda k: k.label, "K"),
            ("camera enabled", lambda c: c.cameras[0], disable, lambda k: k.enabled, False),
            ("marker label", lambda c: c.markers[0], lambda m: setattr(m, "label", "M"), lambda m: m.label, "M"),
        ]
        for name in ("inplace.lkz", "inplace/inplace.lkx"):
            path = self.path(name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            doc = Document()
            chunk = doc.addChunk()
            chunk.addSensor()
            chunk.addCameraGroup()
            chunk.addCamera()
            chunk.addMarker()
            self.assertIs(doc.save(path), True)
            for what, item, change, read, value in rows:
                with self.subTest(name=name, what=what):
                    opened = Document()
                    self.assertIs(opened.open(path), True)
                    change(item(opened.chunk))
                    self.assertIs(opened.save(), True)
                    back = Document()
                    self.assertIs(back.open(path), True)
                    self.assertEqual(read(item(back.chunk)), value)

    def test_one_unpacked_project_saved_from_two_documents(self):
        path = self.path("twice.lkx")
        doc = Document()
        chunk = doc.addChunk(products.mesh_chunk([(0, 0, 0), (1, 0, 0), (1, 1, 0)], [(0, 1, 2)]).copy())
        for i in range(3):
            chunk.addCamera().label = "IMG_%d" % i
        self.assertIs(doc.save(path), True)
        first, second = Document(), Document()
        self.assertIs(first.open(path), True)
        self.assertIs(second.open(path), True)
        first.chunk.remove(first.chunk.cameras[1:])
        first.chunk.label = "first"
        self.assertIs(first.save(), True)
        second.chunk.label = "second"
        second.chunk.model = None
        result, native = projects.native_output(second.save)
        self.assertIs(result, False)
        self.assertEqual(native, "can't save project: %s: %s was saved by someone else since this document read it\n"
                         % (path, self.path("chunk0/chunk.xml")))
        back = Document()
        self.assertIs(back.open(path), True)
        self.assertEqual((back.chunk.label, len(back.chunk.cameras), len(back.chunk.model.faces)), ("first", 1, 1))
        # Opened again, the second document saves whole.
        self.assertIs(second.open(path), True)
        second.chunk.model = None
        self.assertIs(second.save(), True)
        self.assertIs(back.open(path), True)
        self.assertEqual((back.chunk.label, len(back.chunk.cameras), back.chunk.model), ("first", 1, None))

    def held_project(self, name):
        """An unpacked project with a masked camera, a model of two texture pages and a dense cloud."""
        path = self.path(name + "/p.lkx")
        os.makedirs(os.path.dirname(path))
        image = self.path(name + "/mask.png")
        Lumakorde.Image.fromstring(bytes((3 * x + y) % 256 for y in range(12) for x in range(16)), 16, 12,
                                   "L").save(image)
        doc = Document()
        chunk = doc.addChunk(products.mesh_chunk([(0, 0, 0), (1, 0, 0), (1, 1, 0)], [(0, 1, 2)]).copy())
        for page in range(2):
            self.assertIs(chunk.model.setTexture(Lumakorde.Image(4 + page, 3, "RGBA", "U8"), page), True)
        chunk.dense_cloud = testing.dense_chunk().dense_cloud.copy()
        mask = Lumakorde.Mask()
        mask.load(image)
        chunk.addCamera().mask = mask
        self.assertIs(quiet_native(doc.save, path), True)
        return path

    def held_state(self, path):
        """What a project reopened from path holds: label, mask, faces and pages, cloud points."""
        doc = Document()
        self.assertIs(quiet_native(doc.open, path), True)
        chunk = doc.chunk
        mask, model, cloud = chunk.cameras[0].mask, chunk.model, chunk.dense_cloud
        return (chunk.label, mask and mask.image().tostring(),
                model and (len(model.faces), [model.texture(p) and model.texture(p).width for p in (0, 1)]),
                cloud and cloud.point_count)

    def test_a_document_keeps_the_files_another_document_dropped_from_the_project(self):
        # Another document that opened the project before still reads its products from the
        # files the project no longer names: its Save As and an append of it keep them whole.
        def save_as(name):
            def save(doc):
                target = self.path(name)
                os.makedirs(os.path.dirname(target))
                self.assertIs(quiet_native(doc.save, target), True)
                return target
            return save

        def appended(doc):
            whole = Document()
            self.assertIs(whole.append(doc), True)
            return save_as("appended/a.lkx")(whole)

        for what, act in (("save as .lkx", save_as("as/q.lkx")), ("save as .lkz", save_as("as/q.lkz")),
                          ("append", appended)):
            with self.subTest(what=what):
                path = self.held_project(what.replace(" ", "_"))
                whole = self.held_state(path)
                first, second = Document(), Document()
                self.assertIs(quiet_native(first.open, path), True)
                self.assertIs(quiet_native(second.open, path), True)
                second.chunk.label = "second"
                first.chunk.cameras[0].mask = None
                first.chunk.model = None
                first.chunk.dense_cloud = None
                self.assertIs(quiet_native(first.save), True)
                self.assertEqual(self.held_state(act(second)), ("second",) + whole[1:])
                shutil.rmtree(self.path("as"), ignore_errors=True)
                shutil.rmtree(self.path("appended"), ignore_errors=True)

    def test_a_forked_child_that_drops_a_mask_leaves_the_file_its_parent_reads(self):
        # A fork()ed child shares the parent's open document and its hold on the project: its
        # in-place save cannot learn that the parent still reads the file it no longer names.
        import select
        path = self.held_project("forked")
        whole = self.held_state(path)
        doc = Document()
        self.assertIs(quiet_native(doc.open, path), True)
        reader, writer = os.pipe()
        child = os.fork()
        if child == 0:
            # Ends by os._exit alone: the parent's exit handlers would drop its project locks.
            code = 1
            try:
                os.close(reader)
                doc.chunk.cameras[0].mask = None
                code = 0 if quiet_native(doc.save) is True else 2
            finally:
                os._exit(code)
        os.close(writer)
        try:
            ready, _, _ = select.select([reader], [], [], 600)
            if not ready:
                os.kill(child, signal.SIGKILL)
            self.assertTrue(ready, "the child's save did not end within 600 s")
        finally:
            os.close(reader)
            status = os.waitpid(child, 0)[1]
        self.assertEqual(status, 0, "the child's in-place save")
        self.assertIsNone(self.held_state(path)[1])
        self.assertEqual(doc.chunk.cameras[0].mask.image().tostring(), whole[1])
        target = self.path("forked/as/q.lkz")
        os.makedirs(os.path.dirname(target))
        self.assertIs(quiet_native(doc.save, target), True)
        self.assertEqual(self.held_state(target), whole)

    def test_a_model_taken_out_saved_and_put_back_saves_whole(self):
        path = self.held_project("back")
        whole = self.held_state(path)
        doc = Document()
        self.assertIs(quiet_native(doc.open, path), True)
        model = doc.chunk.model
        doc.chunk.model = None
        self.assertIs(quiet_native(doc.save), True)
        self.assertIsNone(self.held_state(path)[2])
        doc.chunk.model = model
        self.assertIs(quiet_native(doc.save), True)
        self.assertEqual(self.held_state(path), whole)

    def test_a_folder_in_place_of_a_project_file_is_named_as_one(self):
        # Before the open or after it, in either layout: the file is neither unreadable nor saved
        # again by someone else, and every line or refusal that names it says what it is.
        image = self.path("folder/image.png")
        os.makedirs(os.path.dirname(image))
        Lumakorde.Image.fromstring(bytes(range(48)), 8, 6, "L").save(image)
        for name in ("p.lkx", "chunk.xml", "frame.xml", "mask0.png", "mesh.ply", "p.lkz"):
            for when in ("before the open", "after the open"):
                with self.subTest(name=name, when=when):
                    folder = self.path("folder/%s %s" % (name, when))
                    os.makedirs(folder)
                    path = os.path.join(folder, "p.lkz" if name == "p.lkz" else "p.lkx")
                    doc = Document()
                    chunk = doc.addChunk(products.mesh_chunk([(0, 0, 0), (1, 0, 0), (1, 1, 0)], [(0, 1, 2)]).copy())
                    chunk.addCamera().mask = Lumakorde.Mask()
                    chunk.cameras[0].mask.load(image)
                    self.assertIs(quiet_native(doc.save, path), True)
                    del doc, chunk
                    file = path if name.startswith("p.") else next(
                        os.path.join(root, name) for root, _, names in os.walk(folder) if name in names)

                    def to_folder():
                        os.remove(file)
                        os.mkdir(file)

                    said = []

                    def run(call):
                        try:
                            result, native = projects.native_output(call)
                        except RuntimeError as error:
                            result, native = None, str(error) + "\n"
                        said.append(native)
                        return result

                    if when == "before the open":
                        to_folder()
                    reader = Document()
                    if run(lambda: reader.open(path)):
                        if when == "after the open":
                            to_folder()
                        run(lambda: reader.chunk.cameras[0].mask)
                        run(lambda: reader.chunk.model)
                        reader.chunk.label = "changed"
                        run(reader.save)  # one kept unread is left as it is
                    lines = [line for line in "".join(said).splitlines() if file + ":" in line]
                    self.assertTrue(lines, said)
                    for line in lines:
                        self.assertRegex(line, re.escape(file) + ": it is a folder(, not a file| now, not the file this "
                                         "document (read|opened))", said)

    def test_a_product_whose_late_read_was_refused_raises_its_refusal_at_every_read(self):
        path = self.path("late/late.lkx")
        os.makedirs(os.path.dirname(path))
        doc = Document()
        chunk = doc.addChunk(products.mesh_chunk([(0, 0, 0), (1, 0, 0), (1, 1, 0)], [(0, 1, 2)]).copy())
        chunk.dense_cloud = testing.dense_chunk().dense_cloud.copy()
        chunk.addCamera()  # for the masks' import
        self.assertIs(quiet_native(doc.save, path), True)
        first, second = Document(), Document()
        self.assertIs(quiet_native(first.open, path), True)
        self.assertIs(quiet_native(second.open, path), True)
        first.chunk.model.vertices[0].coord = (5.0, 0.0, 0.0)
        first.chunk.dense_cloud.removePoints(3)
        self.assertIs(quiet_native(first.save), True)
        why = "it was saved by someone else since this document opened the project"
        for what, name, file in (("model", "model", "chunk0/frame0/model/mesh.ply"),
                                 ("dense_cloud", "dense cloud", "chunk0/frame0/dense_cloud/points.oc3")):
            with self.subTest(what=what):
                refusal = "can't load %s: %s: %s" % (name, self.path("late/" + file), why)
                # Never None, which says the chunk has none: a product built in its place would
                # stand for what the project holds.
                for _ in range(3):
                    with self.assertRaises(RuntimeError) as raised:
                        quiet_native(getattr, second.chunk, what)
                    self.assertEqual(str(raised.exception), refusal)
                # A step on it gives False with that refusal, not "no model".
                steps = ((("smoothModel", lambda c: c.smoothModel()), ("decimateModel", lambda c: c.decimateModel(10)),
                          ("exportModel", lambda c: c.exportModel(self.path("late/out.obj"))),
                          ("buildUV", lambda c: c.buildUV()), ("buildTexture", lambda c: c.buildTexture()))
                         if what == "model" else ())
                exports = self.exports_of_the_model("late", dense_cloud_refused=True) if what == "model" else ()
                for step, call in steps + exports:
                    out = io.StringIO()
                    with contextlib.redirect_stdout(out):
                        result, native = projects.native_output(lambda: call(second.chunk))
                    self.assertIs(result, False, step)
                    if (step, call) in exports:  # the export task prints its refusals itself
                        self.assertEqual(out.getvalue() + native, refusal + "\n", step)
                    else:
                        self.assertEqual((out.getvalue(), native), (refusal + "\n", ""), step)
                # Taken out by the script, it reads None.
                setattr(second.chunk, what, None)
                self.assertIsNone(getattr(second.chunk, what))

    def exports_of_the_model(self, folder, dense_cloud_refused=False):
        out = lambda name: self.path(folder + "/" + name)
        exports = (("exportOrthophoto(dx)", lambda c: c.exportOrthophoto(out("o.tif"), dx=0.1, dy=0.1)),
                   ("exportDem", lambda c: c.exportDem(out("d.tif"))),
                   ("exportDem(dx)", lambda c: c.exportDem(out("d.tif"), dx=0.1, dy=0.1)),
                   ("importMasks(model)", lambda c: c.importMasks(method="model")))
        # The orthomosaic's default resolution reads the dense cloud first: a refused one says so.
        if dense_cloud_refused:
            return exports
        return (("exportOrthophoto", lambda c: c.exportOrthophoto(out("o.tif"))),) + exports

    def test_a_step_whose_own_read_of_the_model_is_refused_prints_that_refusal_alone(self):
        path = self.path("step/step.lkx")
        os.makedirs(os.path.dirname(path))
        doc = Document()
        doc.addChunk(products.mesh_chunk([(0, 0, 0), (1, 0, 0), (1, 1, 0)], [(0, 1, 2)]).copy()).addCamera()
        self.assertIs(quiet_native(doc.save, path), True)
        first = Document()
        self.assertIs(quiet_native(first.open, path), True)
        steps = (("smoothModel", lambda c: c.smoothModel()), ("decimateModel", lambda c: c.decimateModel(1))) + \
            self.exports_of_the_model("step")
        refusal = "can't load model: %s: %s" % (
            self.path("step/chunk0/frame0/model/mesh.ply"),
            "it was saved by someone else since this document opened the project")
        for step, call in steps:
            with self.subTest(step=step):
                second = Document()
                self.assertIs(quiet_native(second.open, path), True)
                first.chunk.model.vertices[0].coord = (float(len(step)), 0.0, 0.0)
                self.assertIs(quiet_native(first.save), True)
                # The step's own read is refused: its line, and no "no model" after it.
                result, native = projects.native_output(lambda: call(second.chunk))
                self.assertEqual((result, native), (False, refusal + "\n"))

    def test_every_item_read_from_the_project_on_first_use_raises_the_refusal_of_its_read(self):
        L = Lumakorde
        folder = self.path("items")
        os.makedirs(folder)
        path = os.path.join(folder, "p.lkx")
        image = os.path.join(folder, "image.png")
        L.Image.fromstring(bytes((3 * x + y) % 256 for y in range(12) for x in range(16)), 16, 12, "L").save(image)
        doc = Document()
        chunk = doc.addChunk(products.cloud_scene()[0].copy())  # projections of camera 0, points of group 0
        chunk.model = products.mesh_chunk([(0, 0, 0), (1, 0, 0), (1, 1, 0)], [(0, 1, 2)]).model.copy()
        self.assertIs(chunk.model.setTexture(L.Image(4, 3, "RGBA", "U8"), 0), True)
        camera = chunk.cameras[0]
        mask, thumbnail = L.Mask(), L.Thumbnail()
        mask.load(image)
        thumbnail.load(image)
        camera.mask, camera.thumbnail = mask, thumbnail
        chunk.depth_maps = L.DepthMaps()
        depth = L.DepthMap()
        depth.setImage(L.Image(4, 3, "Z", "F32"))
        testing.put_depth_map(chunk.depth_maps, camera, depth)
        self.assertIs(quiet_native(doc.save, path), True)
        os.remove(image)
        reader = Document()
        self.assertIs(quiet_native(reader.open, path), True)
        chunk, camera = reader.chunk, reader.chunk.cameras[0]
        model, cloud, group = chunk.model, chunk.point_cloud, chunk.camera_groups[0]
        files = sorted(os.path.relpath(os.path.join(root, name), folder)
                       for root, _, names in os.walk(folder) for name in names)

        def member(word):
            found = [f for f in files if word in f]
            self.assertEqual(len(found), 1, (word, files))
            return os.path.join(folder, found[0])

        # Each item, the file it is read from, and a read that reaches it.
        reads = (("mask", member("mask"), lambda: camera.mask),
                 ("thumbnail", member("thumb"), lambda: camera.thumbnail),
                 ("texture", member("texture"), lambda: model.texture(0)),
                 ("depth map", member(".exr"), lambda: chunk.depth_maps[camera]),
                 ("depth map", member(".exr"), lambda: chunk.depth_maps.values()),
                 ("point cloud", member("tracks.ply"), lambda: cloud.tracks),
                 ("point cloud", member("point_cloud/points.ply"), lambda: cloud.points),
                 ("point cloud", member("projections0.ply"), lambda: cloud.projections[camera]),
                 ("point cloud", member("points0.ply"), lambda: cloud.groups[group]))
        why = "it was saved by someone else since this document opened the project"
        gone = "the file cannot be read"
        for damage, reason in (("replaced", why), ("removed", gone)):
            for what, file, read in reads:
                with self.subTest(damage=damage, file=os.path.basename(file)):
                    if damage == "replaced":
                        with open(file + ".new", "wb") as out:
                            out.write(b"not the file that was opened")
                        os.replace(file + ".new", file)
                    elif os.path.exists(file):
                        os.remove(file)
                    # Never None or an empty item, which say the project holds none: one set or
                    # built in its place would stand for what the project holds.
                    for _ in range(2):
                        with self.assertRaises(RuntimeError) as raised:
                            quiet_native(read)
                        if damage == "replaced":
                            self.assertEqual(str(raised.exception), "can't load %s: %s: %s" % (what, file, why))
                        else:
                            self.assertTrue(str(raised.exception).startswith("can't load %s: %s" % (what, file)),
                                            str(raised.exception))
                            self.assertTrue(str(raised.exception).endswith(reason), str(raised.exception))
        # Which cameras have maps needs no map read: the camera is listed, and nothing printed.
        keys, native = projects.native_output(chunk.depth_maps.keys)
        self.assertEqual(([key == camera for key in keys], native), ([True], ""))
        # Taken out by the script, mask and thumbnail read None.
        camera.mask, camera.thumbnail = None, None
        self.assertEqual((camera.mask, camera.thumbnail), (None, None))

    def test_a_page_member_that_did_not_read_raises_its_refusal_and_an_export_names_it(self):
        import zipfile
        L = Lumakorde
        doc = Document()
        chunk = doc.addChunk(products.mesh_chunk([(0, 0, 0), (1, 0, 0), (1, 1, 0)], [(0, 1, 2)],
                                                 tex_vertices=[(0, 0), (1, 0), (1, 1)],
                                                 tex_faces=[(0, 1, 2)]).copy())
        for page in (0, 1):
            self.assertIs(chunk.model.setTexture(L.Image(4, 3, "RGBA", "U8"), page), True)
        good = self.path("good.lkz")
        self.assertIs(quiet_native(doc.save, good), True)
        with zipfile.ZipFile(good) as archive:
            members = [(info, archive.read(info)) for info in archive.infolist()]
        pages = [info.filename for info, _ in members if info.filename.endswith(".png")]
        self.assertEqual(len(pages), 2, pages)
        page = sorted(pages)[1]

        for damage, rebuild, reason in (("missing", lambda data: None, "the member is missing"),
                                        ("a byte changed", lambda data: data, "the member is damaged")):
            with self.subTest(damage=damage):
                path = self.path(damage.replace(" ", "_") + ".lkz")
                with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as archive:
                    for info, data in members:
                        kept = rebuild(data) if info.filename == page else data
                        if kept is not None:
                            archive.writestr(info.filename, kept)
                if damage == "a byte changed":
                    # Stored with the whole page's CRC: the archive's check finds the change.
                    with zipfile.ZipFile(path) as archive:
                        info = archive.getinfo(page)
                    with open(path, "rb") as read:
                        whole = bytearray(read.read())
                    local = info.header_offset
                    data = local + 30 + int.from_bytes(whole[local + 26:local + 28], "little") + \
                        int.from_bytes(whole[local + 28:local + 30], "little")
                    whole[data + info.compress_size // 2] ^= 0x10
                    with open(path, "wb") as written:
                        written.write(whole)
                reader = Document()
                self.assertIs(quiet_native(reader.open, path), True)
                model = reader.chunk.model
                self.assertEqual(model.texture(0).width, 4)
                fault = "member %s of %s: %s" % (page, os.path.abspath(path), reason)
                for _ in range(2):
                    raises(self, RuntimeError, "Model.texture(): " + fault, quiet_native, model.texture, 1)
                out = self.path(damage.replace(" ", "_") + ".obj")
                result, native = projects.native_output(lambda: reader.chunk.exportModel(out))
                self.assertFalse(result)
                self.assertIn("can't load texture page 1: " + fault, native)
                self.assertNotIn("can't write file", native)
                self.assertFalse(os.path.exists(out))

    def test_a_page_file_that_does_not_read_refuses_exports_and_page_saves_in_one_line_writing_nothing(self):
        L = Lumakorde
        doc = Document()
        chunk = doc.addChunk(products.mesh_chunk([(0, 0, 0), (1, 0, 0), (1, 1, 0)], [(0, 1, 2)],
                                                 tex_vertices=[(0, 0), (1, 0), (1, 1)],
                                                 tex_faces=[(0, 1, 2)]).copy())
        for page in (0, 1):
            self.assertIs(chunk.model.setTexture(L.Image(4, 3, "RGBA", "U8"), page), True)
        other = self.path("other.png")
        L.Image(4, 3, "RGBA", "U8").save(other)

        def replace(page):
            shutil.copy(other, page + ".new")
            os.replace(page + ".new", page)

        def empty(page):
            open(page, "wb").close()

        # (the case, what is done to page 1's file before / after the open, the reason)
        for case, before, after, reason in (
                ("replaced by another save", None, replace,
                 "it was saved by someone else since this document opened the project"),
                ("emptied", empty, None, "the file is empty")):
            with self.subTest(case=case):
                folder = self.path(case.replace(" ", "_"))
                os.mkdir(folder)
                project = os.path.join(folder, "p.lkx")
                self.assertIs(quiet_native(doc.save, project), True)
                page = os.path.join(folder, "chunk0", "frame0", "model", "texture_1.png")
                self.assertTrue(os.path.isfile(page), page)
                if before:
                    before(page)
                reader = Document()
                self.assertIs(quiet_native(reader.open, project), True)
                if after:
                    after(page)
                fault = page + ": " + reason
                for attempt in range(2):
                    out = os.path.join(folder, "x%d.obj" % attempt)
                    result, native = projects.native_output(lambda: reader.chunk.exportModel(out))
                    self.assertFalse(result)
                    self.assertEqual(native, "can't load texture page 1: " + fault + "\n", attempt)
                    self.assertFalse(os.path.exists(out))
                    saved = os.path.join(folder, "t%d.png" % attempt)
                    result, native = projects.native_output(lambda: reader.chunk.model.saveTexture(saved))
                    self.assertIs(result, False)
                    self.assertEqual(native, "can't save texture: " + fault + "\n", attempt)
                    self.assertFalse(os.path.exists(saved))
                raises(self, RuntimeError, "can't load texture: " + fault, quiet_native, reader.chunk.model.texture, 1)

    def test_a_tie_point_file_damaged_before_the_open_raises_the_reason_of_its_read(self):
        def emptied(file):
            open(file, "wb").close()

        def cut(file):
            os.truncate(file, os.path.getsize(file) // 2)

        def folder(file):
            os.remove(file)
            os.mkdir(file)

        def overstated(file):
            with open(file, "rb") as source:
                data = source.read()
            head = data.index(b"end_header\n")
            header = re.sub(rb"element vertex \d+", b"element vertex 99999999", data[:head], count=1)
            with open(file, "wb") as out:
                out.write(header + data[head:])

        damages = (("removed", os.remove, "the file cannot be read"), ("emptied", emptied, "the file is damaged"),
                   ("cut", cut, "the file is damaged"), ("a folder", folder, "it is a folder, not a file"),
                   ("overstated", overstated, "the file is damaged"))
        reads = (("point_cloud/points.ply", lambda chunk: chunk.point_cloud.points),
                 ("projections0.ply", lambda chunk: chunk.point_cloud.projections[chunk.cameras[0]]),
                 ("points0.ply", lambda chunk: chunk.point_cloud.groups[chunk.camera_groups[0]]))
        for damage, spoil, reason in damages:
            for word, read in reads:
                with self.subTest(damage=damage, file=word):
                    folder_name = self.path("tp_%s_%s" % (damage.replace(" ", "_"), os.path.basename(word)))
                    os.makedirs(folder_name)
                    path = os.path.join(folder_name, "p.lkx")
                    doc = Document()
                    doc.addChunk(products.cloud_scene()[0].copy())
                    self.assertIs(quiet_native(doc.save, path), True)
                    found = [os.path.join(root, name) for root, _, names in os.walk(folder_name) for name in names
                             if word in os.path.relpath(os.path.join(root, name), folder_name)]
                    self.assertEqual(len(found), 1, found)
                    spoil(found[0])
                    reader = Document()
                    self.assertIs(quiet_native(reader.open, path), True)
                    refusal = "can't load point cloud: %s: %s" % (found[0], reason)
                    for _ in range(2):
                        with self.assertRaises(RuntimeError) as raised:
                            quiet_native(read, reader.chunk)
                        self.assertEqual(str(raised.exception), refusal)

    def test_tie_points_and_projections_of_a_track_the_cloud_does_not_have_are_refused_naming_it(self):
        reads = (("point_cloud/points.ply", "point", lambda chunk: chunk.point_cloud.points),
                 ("projections0.ply", "projection", lambda chunk: chunk.point_cloud.projections[chunk.cameras[0]]),
                 ("points0.ply", "point", lambda chunk: chunk.point_cloud.groups[chunk.camera_groups[0]]))
        for word, kind, read in reads:
            with self.subTest(file=word):
                folder_name = self.path("few_" + os.path.basename(word))
                os.makedirs(folder_name)
                path = os.path.join(folder_name, "p.lkx")
                doc = Document()
                doc.addChunk(products.cloud_scene()[0].copy())
                self.assertIs(quiet_native(doc.save, path), True)
                files = [os.path.join(root, name) for root, _, names in os.walk(folder_name) for name in names]
                found = [f for f in files if word in os.path.relpath(f, folder_name)]
                tracks = [f for f in files if f.endswith("tracks.ply")]
                self.assertEqual((len(found), len(tracks)), (1, 1), files)
                # One track left, its header saying so: the file itself reads.
                with open(tracks[0], "rb") as source:
                    data = source.read()
                head = data.index(b"end_header\n") + len(b"end_header\n")
                header = re.sub(rb"element vertex \d+", b"element vertex 1", data[:head], count=1)
                with open(tracks[0], "wb") as out:
                    out.write(header + data[head:head + 3])
                reader = Document()
                self.assertIs(quiet_native(reader.open, path), True)
                self.assertEqual(len(quiet_native(lambda: reader.chunk.point_cloud.tracks)), 1)
                for _ in range(2):
                    with self.assertRaises(RuntimeError) as raised:
                        quiet_native(read, reader.chunk)
                    self.assertRegex(str(raised.exception), "^" + re.escape("can't load point cloud: %s: %s " % (
                        found[0], kind)) + r"\d+ names track \d+, of 1 tracks$")

    def test_copies_and_links_of_an_unpacked_project_are_not_written_through(self):
        def six_cameras(path):
            doc = Document()
            chunk = doc.addChunk()
            for _ in range(6):
                chunk.addCamera()
            self.assertIs(doc.save(path), True)

        os.mkdir(self.path("copied"))
        original, copy = self.path("copied/a.lkx"), self.path("copied/b.lkx")
        six_cameras(original)
        shutil.copy(original, copy)
        doc = Document()
        self.assertIs(doc.open(copy), True)
        doc.chunk.remove(doc.chunk.cameras[1:])
        result, native = projects.native_output(doc.save)
        self.assertIs(result, False)
        self.assertEqual(native, "can't save project: %s: folder %s holds the chunks of a.lkx\n"
                         % (copy, self.path("copied/chunk0")))
        # A folder linked in from another project is not written through.
        for folder in ("F", "G"):
            os.mkdir(self.path(folder))
        six_cameras(self.path("F/a.lkx"))
        os.symlink(self.path("F/chunk0"), self.path("G/chunk0"))
        linked = Document()
        linked.addChunk().addCamera()
        result, native = projects.native_output(lambda: linked.save(self.path("G/b.lkx")))
        self.assertIs(result, False)
        self.assertEqual(native, "can't save project: %s: %s lies outside the project folder %s\n"
                         % (self.path("G/b.lkx"), self.path("G/chunk0/chunk.xml"), self.path("G")))
        for path in (original, self.path("F/a.lkx")):
            back = Document()
            self.assertIs(back.open(path), True)
            self.assertEqual(len(back.chunk.cameras), 6)

    def test_a_damaged_unpacked_project_is_refused_at_the_open(self):
        path = self.path("damaged.lkx")
        doc = Document()
        chunk = doc.addChunk()
        for _ in range(2):
            chunk.addCamera()
        self.assertIs(doc.save(path), True)
        chunk_file, frame_file = self.path("chunk0/chunk.xml"), self.path("chunk0/frame0/frame.xml")
        with open(chunk_file) as text:
            chunk_text = text.read()
        with open(frame_file) as text:
            frame_text = text.read()
        cases = [
            ("chunk file cut short", chunk_file, chunk_text[: len(chunk_text) // 2]),
            ("chunk file of another root", chunk_file, chunk_text.replace("<chunk", "<frame", 1)),
            ("frame file cut short", frame_file, frame_text[: len(frame_text) // 2]),
            ("a camera id that is no number", frame_file, frame_text.replace('camera_id="1"', 'camera_id="abc"')),
        ]
        for what, damaged, text in cases:
            with self.subTest(what=what):
                self.assertNotEqual(text, chunk_text if damaged == chunk_file else frame_text)
                with open(damaged, "w") as out:
                    out.write(text)
                kept = labelled_document("Kept")
                result, native = projects.native_output(lambda: kept.open(path))
                self.assertIs(result, False)
                self.assertIn("can't read " + damaged, native)
                self.assertEqual([c.label for c in kept.chunks], ["Kept"])
                with open(chunk_file, "w") as out:
                    out.write(chunk_text)
                with open(frame_file, "w") as out:
                    out.write(frame_text)
        self.assertIs(Document().open(path), True)

    def test_a_failed_open_leaves_the_document(self):
        doc = labelled_document("Kept")
        doc.path = "/kept/path.lkz"
        with open(self.path("broken.lkz"), "wb") as broken:
            broken.write(b"not a project")
        for path in (self.path("broken.lkz"), self.path("missing.lkx")):
            with self.subTest(path=path):
                self.assertIs(doc.open(path), False)
                self.assertEqual(([c.label for c in doc.chunks], doc.path), (["Kept"], "/kept/path.lkz"))
        raises(self, TypeError, "Document.open(): expected path string", doc.open, 5)

    def test_a_failed_save_leaves_the_earlier_file_whole(self):
        # A file size limit fails the write on the way, for every user (permissions do not bind root).
        for name in ("kept.lkz", "kept.lkx"):
            with self.subTest(name=name):
                target = self.path(name)
                self.assertIs(labelled_document("Saved").save(target), True)
                bigger = labelled_document("Other")
                bigger.meta["Info/Note"] = os.urandom(100000).hex()  # past the limit even compressed
                bigger.chunk.meta["Info/Note"] = os.urandom(100000).hex()
                previous = resource.getrlimit(resource.RLIMIT_FSIZE)
                handler = signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
                resource.setrlimit(resource.RLIMIT_FSIZE, (65536, previous[1]))
                try:
                    saved = bigger.save(target)
                finally:
                    resource.setrlimit(resource.RLIMIT_FSIZE, previous)
                    signal.signal(signal.SIGXFSZ, handler)
                self.assertIs(saved, False)
                back = Document()
                self.assertIs(back.open(target), True)
                self.assertEqual([c.label for c in back.chunks], ["Saved"])

    def test_an_appended_document_and_its_files_stay_whole(self):
        made = products.mesh_chunk([(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0)], [(0, 1, 2), (0, 2, 3)])
        for layout in (".lkz", ".lkx"):
            with self.subTest(layout=layout):
                source_path = self.path("source%s/source%s" % (layout, layout))
                os.makedirs(os.path.dirname(source_path))
                with contextlib.redirect_stdout(io.StringIO()):
                    source = Document()
                    source.addChunk(made.copy()).label = "B"
                    self.assertIs(source.save(source_path), True)
                    source = Document()
                    self.assertIs(source.open(source_path), True)
                    master = labelled_document("A")
                    self.assertIs(master.append(source), True)
                    # The source saved again is still itself.
                    self.assertIs(source.save(), True)
                    again = Document()
                    self.assertIs(again.open(source_path), True)
                    self.assertEqual([(c.label, len(c.model.faces)) for c in again.chunks], [("B", 2)])
                    # The master no longer needs the source's files.
                    shutil.rmtree(os.path.dirname(source_path))
                    master_path = self.path("master" + layout)
                    self.assertIs(master.save(master_path), True)
                    back = Document()
                    self.assertIs(back.open(master_path), True)
                self.assertEqual([c.label for c in back.chunks], ["A", "B"])
                self.assertEqual(len(back.chunks[1].model.faces), 2)

    def test_a_name_too_long_for_its_temporary_file_is_refused_with_the_reason(self):
        doc = labelled_document("A")
        longest = "x" * 237 + ".lkz"  # 241 bytes: the name, ".tmp" and ten letters fill NAME_MAX
        result, native = projects.native_output(lambda: doc.save(self.path("y" + longest)))
        self.assertIs(result, False)
        self.assertIn("can't save project: %s: the file name is 242 bytes long, at most 241 can be saved"
                      % self.path("y" + longest), native)
        self.assertEqual(os.listdir(self.folder.name), [])
        with contextlib.redirect_stdout(io.StringIO()):
            self.assertIs(doc.save(self.path(longest)), True)
            back = Document()
            self.assertIs(back.open(self.path(longest)), True)
        self.assertEqual([c.label for c in back.chunks], ["A"])
        # An unpacked save writes its journal's temporary file beside the document file: the name,
        # ".journal.partial.tmp" and twenty letters.
        longest = "x" * 211 + ".lkx"
        for name, saved in (("y" + longest, False), (longest, True)):
            with self.subTest(name=len(name)):
                folder = self.path("lkx%d" % len(name))
                os.makedirs(folder)
                result, native = projects.native_output(lambda: doc.save(os.path.join(folder, name)))
                self.assertIs(result, saved, native)
                if not saved:
                    self.assertIn("can't save project: %s: the file name is 216 bytes long, at most 215 can be "
                                  "saved" % os.path.join(folder, name), native)
                    self.assertEqual(os.listdir(folder), [])

    def test_save_without_a_path_fails(self):
        self.assertIs(labelled_document("A").save(), False)


# Run by a child python3: opens the project it is given, says so, and holds it until its input ends.
HOLDING_CHILD = """
import sys
import Lumakorde
doc = Lumakorde.Document()
print("opened", doc.open(sys.argv[1]), flush=True)
sys.stdin.read()
"""


class OpenElsewhereTest(unittest.TestCase):
    """A project open in another document or process is told at the open, and nothing refused."""

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def opened(self, path):
        doc = Document()
        said = io.StringIO()
        with contextlib.redirect_stdout(said):
            self.assertIs(quiet_native(doc.open, path), True)
        return doc, said.getvalue()

    def holding_child(self, path):
        import subprocess
        child = subprocess.Popen([sys.executable, "-s", "-c", HOLDING_CHILD, path], stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(child.stdout.close)
        self.addCleanup(child.wait)
        self.addCleanup(child.stdin.close)
        for line in child.stdout:
            if line.startswith("opened"):
                self.assertEqual(line, "opened True\n")
                return child
        self.fail("the child did not open %s" % path)

    def test_another_document_or_process_on_the_file_is_told(self):
        import gc
        import socket
        for name in ("p.lkz", "p.lkx"):
            with self.subTest(layout=name):
                path = os.path.join(self.folder.name, name[-3:], name)
                os.makedirs(os.path.dirname(path))
                first = labelled_document("A")
                with contextlib.redirect_stdout(io.StringIO()):
                    self.assertIs(quiet_native(first.save, path), True)
                second, said = self.opened(path)
                self.assertEqual(said, "warning: %s is open in another document of this program. Saving here may "
                                       "be refused if the other saves first.\n" % name)
                del first, second
                gc.collect()

                child = self.holding_child(path)
                with open("/proc/%d/comm" % child.pid) as comm:
                    program = comm.read().strip()
                doc, said = self.opened(path)
                self.assertEqual(said, "warning: %s is open in another window (%s, process %d on %s). Saving here "
                                       "may be refused if the other saves first.\n"
                                 % (name, program, child.pid, socket.gethostname()))
                doc.chunk.label = "saved while the other holds it"
                with contextlib.redirect_stdout(io.StringIO()):
                    self.assertIs(quiet_native(doc.save), True)
                child.stdin.close()
                child.wait()
                del doc
                gc.collect()
                self.assertEqual(self.opened(path)[1], "", "the child let go as it ended")
                gc.collect()

                # A process that died holding it left a stale lock: ignored, and replaced.
                child = self.holding_child(path)
                child.kill()
                child.wait()
                locks = [n for n in os.listdir(os.path.dirname(path)) if n.endswith(".%d.lock" % child.pid)]
                self.assertEqual(len(locks), 1)
                doc, said = self.opened(path)
                self.assertEqual(said, "")
                self.assertFalse(os.path.exists(os.path.join(os.path.dirname(path), locks[0])))
                del doc
                gc.collect()


    def test_a_save_under_the_name_of_a_project_held_elsewhere_is_refused(self):
        import socket
        path = os.path.join(self.folder.name, "held.lkz")
        with contextlib.redirect_stdout(io.StringIO()):
            self.assertIs(quiet_native(labelled_document("A").save, path), True)
        with open(path, "rb") as file:
            before = file.read()
        child = self.holding_child(path)
        with open("/proc/%d/comm" % child.pid) as comm:
            program = comm.read().strip()
        other = labelled_document("B")
        with self.assertRaises(RuntimeError) as raised:
            other.save(path)
        self.assertEqual(str(raised.exception), "held.lkz is open in another window (%s, process %d on %s) and "
                         "cannot be replaced. Choose another name." % (program, child.pid, socket.gethostname()))
        with open(path, "rb") as file:
            self.assertEqual(file.read(), before)
        child.stdin.close()
        child.wait()
        with contextlib.redirect_stdout(io.StringIO()):
            self.assertIs(quiet_native(other.save, path), True)

    def test_a_save_into_the_open_unpacked_projects_own_folders_is_refused(self):
        own = os.path.join(self.folder.name, "o.lkx")
        doc = labelled_document("OWN")
        with contextlib.redirect_stdout(io.StringIO()):
            self.assertIs(quiet_native(doc.save, own), True)
        for target in ["chunk0/frame0/x.lkz", "chunk0/y.lkz", "chunk0/frame0/z.lkx"]:
            with self.subTest(target=target):
                with self.assertRaises(RuntimeError) as raised:
                    doc.save(os.path.join(self.folder.name, target))
                self.assertEqual(str(raised.exception), "%s is a file of the open project and cannot be replaced. "
                                 "Choose another name." % os.path.basename(target))
                self.assertFalse(os.path.exists(os.path.join(self.folder.name, target)))
        self.assertEqual(doc.path, own)

    def test_a_save_under_a_link_to_the_open_unpacked_project_is_a_save_in_place(self):
        real = os.path.join(self.folder.name, "real", "x.lkx")
        for folder in ["real", "other"]:
            os.makedirs(os.path.join(self.folder.name, folder))
        with contextlib.redirect_stdout(io.StringIO()):
            self.assertIs(quiet_native(labelled_document("OWN").save, real), True)
        os.symlink("../real/x.lkx", os.path.join(self.folder.name, "other", "l1.lkx"))
        os.symlink("other/l1.lkx", os.path.join(self.folder.name, "l2.lkx"))
        for opened, saved in [("l2.lkx", "l2.lkx"), ("l2.lkx", "other/l1.lkx"), ("real/x.lkx", "l2.lkx")]:
            with self.subTest(opened=opened, saved=saved):
                doc, said = self.opened(os.path.join(self.folder.name, opened))
                doc.chunk.label = saved
                with contextlib.redirect_stdout(io.StringIO()):
                    self.assertIs(quiet_native(doc.save, os.path.join(self.folder.name, saved)), True)
                self.assertEqual(doc.path, real)
                self.assertEqual(self.opened(real)[0].chunk.label, saved)
        self.assertTrue(os.path.islink(os.path.join(self.folder.name, "l2.lkx")))

    def test_a_document_dropped_lets_go_of_its_lock(self):
        import gc

        def own_locks(folder):
            return [n for n in os.listdir(folder) if n.endswith(".%d.lock" % os.getpid())]

        def by_del(doc, other_path):
            del doc

        def in_a_cycle(doc, other_path):
            cycle = [doc]
            cycle.append(cycle)
            del doc, cycle

        def opening_another(doc, other_path):
            self.assertIs(quiet_native(doc.open, other_path), True)
            kept.append(doc)

        for name in ("p.lkz", "p.lkx"):
            for way, drop in (("del", by_del), ("collected in a cycle", in_a_cycle),
                              ("opening another project", opening_another)):
                with self.subTest(layout=name, way=way):
                    folder = os.path.join(self.folder.name, name[-3:] + way.replace(" ", "_"))
                    other_folder = os.path.join(folder, "other")
                    os.makedirs(other_folder)
                    path, other_path = os.path.join(folder, name), os.path.join(other_folder, name)
                    with contextlib.redirect_stdout(io.StringIO()):
                        self.assertIs(quiet_native(labelled_document("A").save, path), True)
                        self.assertIs(quiet_native(labelled_document("B").save, other_path), True)
                    gc.collect()
                    self.assertEqual(own_locks(folder), [])
                    kept = []
                    doc, said = self.opened(path)
                    self.assertEqual(said, "")
                    self.assertEqual(len(own_locks(folder)), 1)
                    drop(doc, other_path)
                    del doc
                    gc.collect()
                    self.assertEqual(own_locks(folder), [], "the lock went with the document")
                    self.assertEqual(len(own_locks(other_folder)), len(kept))
                    del kept[:]
                    gc.collect()
                    self.assertEqual(own_locks(other_folder), [])


class ScriptMistakeTest(unittest.TestCase):
    """Mistakes a script writer makes are refused with their reason, and change nothing."""

    def setUp(self):
        projects.record_tasks(True)
        self.folder = tempfile.TemporaryDirectory()

    def tearDown(self):
        projects.record_tasks(False)
        self.folder.cleanup()

    def test_a_path_given_alone_is_not_taken_letter_by_letter(self):
        doc = Document()
        chunk = doc.addChunk()
        script = io.StringIO()
        with contextlib.redirect_stdout(script):
            raises(self, TypeError, "expected a list of strings as an argument, not a string", chunk.addPhotos,
                   "/path/IMG_1062.JPG")
        self.assertEqual((script.getvalue(), projects.recorded_tasks()), ("", []))
        self.assertIs(chunk.addPhotos(["/path/IMG_1062.JPG"]), True)

    def test_adding_a_chunk_that_is_in_a_document_says_why_not(self):
        doc, other = labelled_document("Chunk 1"), labelled_document("Elsewhere")
        for given, reason in ((doc.chunk, "chunk 'Chunk 1' is already in this document: add its copy()\n"),
                              (other.chunk, "chunk 'Elsewhere' is in another document: add its copy()\n")):
            with self.subTest(chunk=given.label):
                script = io.StringIO()
                with contextlib.redirect_stdout(script):
                    self.assertIsNone(doc.addChunk(given))
                self.assertEqual(script.getvalue(), reason)
        self.assertEqual(([c.label for c in doc.chunks], len(other.chunks)), (["Chunk 1"], 1))
        self.assertEqual(doc.addChunk(doc.chunk.copy()).key, 1)

    def test_save_refuses_a_name_no_project_store_reads_back(self):
        projects.record_tasks(False)
        doc = labelled_document("A")
        doc.path = os.path.join(self.folder.name, "kept.lkz")
        for name in ("p.txt", "project", "p.lkz.bak"):
            path = os.path.join(self.folder.name, name)
            with self.subTest(name=name):
                raises(self, ValueError, "can't save %s: a project file ends in .lkz or .lkx" % path, doc.save, path)
        doc.path = os.path.join(self.folder.name, "named.zip")
        raises(self, ValueError, "can't save %s: a project file ends in .lkz or .lkx" % doc.path, doc.save)
        self.assertEqual(os.listdir(self.folder.name), [])
        self.assertEqual(doc.path, os.path.join(self.folder.name, "named.zip"))
        self.assertIs(doc.save(os.path.join(self.folder.name, "Saved.LKZ")), True)

    def test_frame_reads_as_the_chunk_object_its_documentation_names(self):
        chunk = Document().addChunk()
        chunk.addFrame()
        chunk.frame = 1
        self.assertIsInstance(chunk.frame, Chunk)
        self.assertEqual(chunk.frame.key, chunk.key)
        doc = Chunk.frame.__doc__
        self.assertIn("Chunk object", doc)
        self.assertNotIn(":type: int\n", doc + "\n")


class ChunkOperationsTest(unittest.TestCase):
    def setUp(self):
        projects.record_tasks(True)
        self.doc = labelled_document("A", "B", "C")
        self.a, self.b, self.c = self.doc.chunks

    def tearDown(self):
        projects.record_tasks(False)

    def test_align_chunks_parameters(self):
        defaults = {"align_method": 0, "fit_scale": True, "match_downscale": 1, "match_select_pairs": False,
                    "match_filter_mask": False, "match_point_limit": 40000, "reference": -1,
                    "match_blob_threshold": 0.03, "match_ntrees": 0, "match_neighbour_checks": 200}
        cases = [
            ({}, {"chunks": [0, 1]}),
            ({"reference": "c", "method": "markers", "fix_scale": 1, "accuracy": "medium"},
             {"chunks": [0, 1, 2], "reference": 2, "align_method": 1, "fit_scale": False, "match_downscale": 2}),
            ({"method": "cameras", "accuracy": "low", "preselection": 1, "filter_mask": 2, "point_limit": 0},
             {"chunks": [0, 1], "align_method": 2, "match_downscale": 4, "match_select_pairs": True,
              "match_filter_mask": True, "match_point_limit": 0}),
        ]
        for arguments, expected in cases:
            with self.subTest(arguments=arguments):
                if arguments.get("reference") == "c":
                    arguments = dict(arguments, reference=self.c)
                projects.record_tasks(True)
                self.assertIs(self.doc.alignChunks(chunks=[self.a, self.b], **arguments), True)
                [(name, parameters)] = projects.recorded_tasks()
                self.assertEqual(name, "AlignChunks")
                parameters["match_blob_threshold"] = round(parameters["match_blob_threshold"], 6)
                self.assertEqual(parameters, dict(defaults, **expected))

    def test_align_chunks_refusals_run_nothing(self):
        chunks = [self.a, self.b]
        cases = [
            ({"chunks": chunks, "accuracy": "High"}, "accuracy should be in ['high', 'medium' or 'lo']"),
            ({"chunks": chunks, "method": "Points"}, "method should be in ['points', 'markers', 'cameras']"),
            ({}, "expected a list of chunks as an argument"),
            ({"chunks": [self.a, 5]}, "expected a list of chunks as an argument"),
            ({"chunks": chunks, "reference": None}, "reference chunk is specified but is not a Chunk object"),
            ({"chunks": 5, "accuracy": "x", "method": "y"}, "accuracy should be in ['high', 'medium' or 'lo']"),
        ]
        for arguments, text in cases:
            with self.subTest(arguments=arguments):
                raises(self, TypeError, text, self.doc.alignChunks, **arguments)
        self.assertEqual(projects.recorded_tasks(), [])

    def test_merge_chunks_parameters(self):
        self.assertIs(self.doc.mergeChunks([self.c, self.a]), True)
        self.assertIs(self.doc.mergeChunks(chunks=[self.b], merge_dense_clouds=1, merge_models=3, merge_markers=1),
                      True)
        raises(self, TypeError, "expected a list of chunks as an argument", self.doc.mergeChunks)
        self.assertEqual(projects.recorded_tasks(), [
            ("MergeChunks", {"merge_dense_clouds": False, "merge_models": False, "merge_markers": False,
                             "chunks": [0, 2]}),
            ("MergeChunks", {"merge_dense_clouds": True, "merge_models": True, "merge_markers": True,
                             "chunks": [1]}),
        ])


class ChunkProcessingTest(unittest.TestCase):
    """What each processing method hands its task: the parameters that differ from a default task."""

    def setUp(self):
        self.doc = labelled_document("Chunk 1")
        self.chunk = self.doc.chunk
        self.cameras = [self.chunk.addCamera() for _ in range(4)]
        self.chunk.addFrame()
        projects.record_tasks(True)

    def tearDown(self):
        projects.record_tasks(False)

    def recorded(self, method, *args, **kwargs):
        projects.record_tasks(True)
        self.assertIs(getattr(self.chunk, method)(*args, **kwargs), True)
        tasks = projects.recorded_tasks()
        return tasks[0] if tasks else None

    def test_parameter_mapping(self):
        L = Lumakorde
        c0, c1 = self.cameras[0], self.cameras[1]
        cases = [
            ("matchPhotos", (), {}, ("MatchPhotos", {})),
            ("matchPhotos", (L.MediumAccuracy, L.GenericPreselection), {"filter_mask": 2, "keypoint_limit": 0,
                                                                         "tiepoint_limit": 7},
             ("MatchPhotos", {"downscale": 2, "select_pairs": 1, "filter_mask": 1, "keypoint_limit": 0,
                              "tiepoint_limit": 7})),
            ("alignCameras", (), {"min_image": 10}, ("AlignCameras", {"min_image": 4})),
            ("alignCameras", ([c0, c1, self.cameras[2]],), {"min_image": -1},
             ("AlignCameras", {"min_image": 3, "cameras": [0, 1, 2]})),
            ("alignCameras", (), {"min_image": 3}, ("AlignCameras", {"min_image": 3})),
            ("buildPoints", (2.5, 9), {}, ("TriangulatePoints", {"model_threshold": 2.5, "min_image": 4})),
            ("optimizeCameras", (), {"fit_f": 0, "fit_k4": 1}, ("OptimizeCameras", {"fit_f": 0, "fit_k4": 1})),
            ("buildDenseCloud", (), {}, ("BuildDenseCloud", {})),
            ("buildDenseCloud", (8,), {"filter": L.MildFiltering, "keep_depth": 1, "cameras": [c1]},
             ("BuildDenseCloud", {"downscale": 8, "filter_mode": 0, "store_depth": 1, "cameras": [1]})),
            ("buildDenseCloud", (L.UltraQuality,), {"reuse_depth": 1},
             ("BuildDenseCloud", {"downscale": 1, "reuse_depth": 1})),
            ("buildModel", (), {}, ("BuildModel", {"source_data": 0})),
            ("buildModel", (L.HeightField, L.DisabledInterpolation, 150000), {"source": L.DensePoints,
                                                                               "classes": [2, 0]},
             ("BuildModel", {"surface_type": 1, "interpolation": 0, "face_count": 0, "face_count_custom": 150000,
                             "classes": [0, 2]})),
            ("buildModel", (), {"face_count": L.HighFaceCount}, ("BuildModel", {"face_count": 3, "source_data": 0})),
            ("decimateModel", (0,), {}, ("DecimateModel", {"target_face_count": 1})),
            ("decimateModel", (), {"face_count": 5000}, ("DecimateModel", {"target_face_count": 5000})),
            ("smoothModel", (-5,), {}, ("SmoothModel", {"npasses": 1})),
            ("smoothModel", (), {}, ("SmoothModel", {})),
            ("buildUV", (), {"parameterizer": "xyz"}, ("BuildUV", {"camera": 0})),
            ("buildUV", (L.CameraMapping, 2, c1), {"parameterizer": "lscm", "max_scaling": 4.0},
             ("BuildUV", {"mapping_mode": 4, "texture_count": 2, "camera": 1, "parameterizer": 0,
                          "max_scaling": 4.0})),
            ("buildTexture", (), {}, ("BuildTexture", {"texture_size": 2048})),
            ("buildTexture", (L.AverageBlending, 1, 1024), {"cameras": [c0]},
             ("BuildTexture", {"blending_mode": 0, "color_correction": 1, "texture_size": 1024, "cameras": [0]})),
            ("detectMarkers", (), {}, ("DetectMarkers", {})),
            ("detectMarkers", (L.CrossTarget, 20, 1, 1), {},
             ("DetectMarkers", {"target_type": 8, "tolerance": 20, "inverted": 1, "noparity": 1})),
            ("trackMarkers", (0, 1), {}, ("TrackMarkers", {"frame_end": 1})),
            ("trackMarkers", (1, 0), {}, ("TrackMarkers", {"frame_start": 1})),
            ("trackMarkers", (1, 1), {}, None),
            ("estimateImageQuality", (), {}, ("AnalyzePhotos", {})),
            ("estimateImageQuality", ([c1],), {}, ("AnalyzePhotos", {"cameras": [1]})),
        ]
        for method, args, kwargs, expected in cases:
            with self.subTest(method=method, args=args, kwargs=kwargs):
                self.assertEqual(self.recorded(method, *args, **kwargs), expected)

    # Each processing method's keyword and the task parameter it sets, by task; the defaults that
    # the method sets other than a new task's, as the documentation states them; and the names the
    # documentation writes for a value the module calls otherwise.
    TASK_KEYWORDS = {
        "matchPhotos": ("MatchPhotos", {"accuracy": "downscale", "preselection": "select_pairs",
                                        "filter_mask": "filter_mask", "keypoint_limit": "keypoint_limit",
                                        "tiepoint_limit": "tiepoint_limit"}),
        "alignCameras": ("AlignCameras", {"min_image": "min_image"}),
        "buildPoints": ("TriangulatePoints", {"error": "model_threshold", "min_image": "min_image"}),
        "optimizeCameras": ("OptimizeCameras", {name: name for name in (
            "fit_f", "fit_cxcy", "fit_aspect", "fit_skew", "fit_k1k2k3", "fit_p1p2", "fit_k4")}),
        "buildDenseCloud": ("BuildDenseCloud", {"quality": "downscale", "filter": "filter_mode",
                                                "keep_depth": "store_depth", "reuse_depth": "reuse_depth"}),
        "buildModel": ("BuildModel", {"surface": "surface_type", "interpolation": "interpolation",
                                      "face_count": "face_count"}),
        "smoothModel": ("SmoothModel", {"passes": "npasses"}),
        "buildUV": ("BuildUV", {"mapping": "mapping_mode", "count": "texture_count",
                                "max_overlap": "max_overlap", "max_scaling": "max_scaling",
                                "min_fill_ratio": "min_fill_ratio"}),
        "buildTexture": ("BuildTexture", {"blending": "blending_mode", "color_correction": "color_correction",
                                          "size": "texture_size"}),
        "detectMarkers": ("DetectMarkers", {"type": "target_type", "tolerance": "tolerance",
                                            "inverted": "inverted", "noparity": "noparity"}),
        "estimateImageQuality": ("AnalyzePhotos", {}),
    }
    OWN_DEFAULTS = {("buildTexture", "texture_size"): 2048, ("buildUV", "camera"): 0,
                    ("buildModel", "source_data"): 0}
    DOCUMENTED_NAMES = {"TargetCircular12bit": "CircularTarget12bit"}

    def documented_defaults(self, method):
        """The name=value pairs of a method's signature line, values as numbers."""
        line = getattr(Chunk, method).__doc__.splitlines()[0]
        arguments = line[line.index("(") + 1:line.rindex(")")]
        defaults = {}
        for argument in arguments.split(","):
            if "=" not in argument:
                continue
            name, text = (part.strip() for part in argument.split("="))
            if text in ("True", "False"):
                value = int(text == "True")
            elif text[0].isalpha():
                value = testing.enum_number(getattr(Lumakorde, self.DOCUMENTED_NAMES.get(text, text)))
            else:
                value = float(text) if "." in text else int(text)
            defaults[name] = value
        return defaults

    def test_every_default_is_the_tasks_own(self):
        for method, (task, keywords) in self.TASK_KEYWORDS.items():
            with self.subTest(method=method):
                fresh = projects.task_fields(task)
                expected = {row: self.OWN_DEFAULTS.get((method, row), value) for row, value in fresh.items()}
                # What the documentation promises is what a new task holds.
                documented = self.documented_defaults(method)
                self.assertLessEqual(set(documented), set(keywords))
                for keyword, value in documented.items():
                    self.assertEqual((keyword, value), (keyword, expected[keywords[keyword]]))
                # And what a call without arguments runs with, every parameter row included.
                projects.record_tasks(True)
                self.assertIs(getattr(self.chunk, method)(), True)
                [fields] = projects.recorded_fields()
                self.assertEqual(fields, expected)
                for (owner, row), value in self.OWN_DEFAULTS.items():
                    if owner == method:
                        self.assertNotEqual(fresh[row], value)  # a deliberate difference, not drift

    def test_refusals_run_nothing(self):
        L = Lumakorde
        cases = [
            ("buildDenseCloud", ("x",), {}, TypeError, "quality should be a Lumakorde.Quality object"),
            ("buildDenseCloud", (), {"cameras": []}, TypeError, "cameras should be a list of Camera"),
            ("buildDenseCloud", (), {"cameras": [5]}, TypeError, "cameras should be a list of Camera"),
            ("buildModel", (), {"face_count": "many"}, TypeError,
             "faces should be a Lumakorde.FaceCount object or an int"),
            ("buildModel", (), {"classes": []}, TypeError, "classes should be a list of int"),
            ("buildModel", (), {"classes": ["a"]}, TypeError, "classes should be a list of int"),
            ("trackMarkers", (-1,), {}, ValueError, "out of range value for start frame"),
            ("trackMarkers", (2,), {}, ValueError, "out of range value for start frame"),
            ("trackMarkers", (0, 2), {}, ValueError, "out of range value for end frame"),
            ("trackMarkers", (0, -1), {}, ValueError, "out of range value for end frame"),
            ("alignCameras", ([5],), {}, ValueError, "sequence element is not a Camera object"),
            ("estimateImageQuality", (5,), {}, TypeError, "argument is not a sequence"),
        ]
        for method, args, kwargs, error, text in cases:
            with self.subTest(method=method, args=args, kwargs=kwargs):
                raises(self, error, text, getattr(self.chunk, method), *args, **kwargs)
        self.assertRaises(TypeError, self.chunk.matchPhotos, accuracy=1)
        self.assertRaises(TypeError, self.chunk.buildDenseCloud, filter=L.HighQuality)
        self.assertEqual(projects.recorded_tasks(), [])

    def test_counts_out_of_range_are_refused_in_their_own_words(self):
        L = Lumakorde
        out_of_range = "face_count out of range: 0 (every face) to 2147483647"
        cases = [
            ("buildModel", {"face_count": 10**30}, ValueError, out_of_range),
            ("buildModel", {"face_count": -1}, ValueError, out_of_range),
            ("buildModel", {"face_count": 2**31}, ValueError, out_of_range),
            ("buildModel", {"face_count": True}, TypeError, "faces should be a Lumakorde.FaceCount object or an int"),
            ("buildDenseCloud", {"quality": 10**30}, ValueError, "quality out of range: 1 to 2147483647"),
            ("buildDenseCloud", {"quality": 2**31}, ValueError, "quality out of range: 1 to 2147483647"),
        ]
        for method, kwargs, error, text in cases:
            with self.subTest(method=method, kwargs=kwargs):
                raises(self, error, text, getattr(self.chunk, method), **kwargs)
        self.assertEqual(projects.recorded_tasks(), [])
        # 0 asks for no decimation at all; the largest count a task record carries still fits.
        self.assertEqual(self.recorded("buildModel", face_count=0),
                         ("BuildModel", {"face_count": 0, "face_count_custom": 0, "source_data": 0}))
        self.assertEqual(self.recorded("buildModel", face_count=2**31 - 1),
                         ("BuildModel", {"face_count": 0, "face_count_custom": 2**31 - 1, "source_data": 0}))
        self.assertEqual(self.recorded("buildModel", face_count=L.LowFaceCount),
                         ("BuildModel", {"face_count": 1, "source_data": 0}))
        channel = self.chunk.master_channel
        raises(self, IndexError, "frame index out of range", setattr, self.chunk, "frame", 10**30)
        raises(self, OverflowError, "master channel out of range", setattr, self.chunk, "master_channel", 10**30)
        self.assertEqual(self.chunk.master_channel, channel)

    def test_every_integer_argument_is_refused_by_name_and_range(self):
        chunk, doc, L = self.chunk, self.doc, Lumakorde
        camera, cloud, model, photo = self.cameras[0], L.DenseCloud(), L.Model(), L.Photo()
        image = L.Image(2, 2, "RGB", "U8")
        whole = "-2147483648 to 2147483647"
        count = "0 to 2147483647"
        cases = [
            (lambda v: chunk.matchPhotos(keypoint_limit=v), (10**30, -1),
             "keypoint_limit out of range: 0 (every key point) to 2147483647"),
            (lambda v: chunk.matchPhotos(tiepoint_limit=v), (10**30, -1),
             "tiepoint_limit out of range: 0 (every tie point) to 2147483647"),
            (lambda v: chunk.alignCameras(min_image=v), (10**30, -2**31 - 1), "min_image out of range: " + whole),
            (lambda v: chunk.buildPoints(min_image=v), (10**30,), "min_image out of range: " + whole),
            (lambda v: chunk.buildDenseCloud(quality=v), (10**30, 0, -1, -2**31),
             "quality out of range: 1 to 2147483647"),
            (lambda v: chunk.decimateModel(v), (-1, 10**30), "face_count out of range: 0 (one face) to 2147483647"),
            (lambda v: chunk.smoothModel(passes=v), (10**30,), "passes out of range: " + whole),
            (lambda v: chunk.buildUV(count=v), (0, 10**30), "count out of range: 1 to 2147483647"),
            (lambda v: chunk.buildTexture(size=v), (0, 32769, 10**30), "size out of range: 1 to 32768"),
            (lambda v: chunk.detectMarkers(tolerance=v), (-1, 101), "tolerance out of range: 0 to 100"),
            (lambda v: chunk.trackMarkers(start=v), (10**30,), "start out of range: " + whole),
            (lambda v: chunk.trackMarkers(0, v), (10**30,), "end out of range: " + whole),
            (lambda v: chunk.thinPointCloud(point_limit=v), (-1, 10**30), "point_limit out of range: " + count),
            (lambda v: chunk.exportPoints("p.ply", precision=v), (-1, 10**30), "precision out of range: " + count),
            (lambda v: chunk.exportModel("m.obj", precision=v), (-1,), "precision out of range: " + count),
            (lambda v: chunk.exportModelTiles("t.zip", tile_size=v), (0, 4097), "tile_size out of range: 1 to 4096"),
            (lambda v: chunk.exportOrthophoto("o.tif", blockw=v), (-1, 10**30),
             "blockw out of range: 0 (no tiles) to 2147483647"),
            (lambda v: chunk.exportDem("d.tif", blockh=v), (-1,), "blockh out of range: 0 (no tiles) to 2147483647"),
            (lambda v: chunk.importMasks(tolerance=v), (-1, 256), "tolerance out of range: 0 to 255"),
            (lambda v: doc.save("unsaved.lkz", compression=v), (-1, 10), "compression out of range: 0 (stored) to 9"),
            (lambda v: doc.alignChunks(point_limit=v), (-1,),
             "point_limit out of range: 0 (every key point) to 2147483647"),
            (lambda v: cloud.removePoints(v), (-2, 256), "point_class out of range: -1 (any class) to 255"),
            (lambda v: cloud.cropSelectedPoints(v), (10**30,), "point_class out of range: -1 (any class) to 255"),
            (lambda v: cloud.assignClass(to=v), (-1, 256), "to out of range: 0 to 255"),
            (lambda v: cloud.assignClassToSelection(0, v), (-2,), "from out of range: -1 (any class) to 255"),
            (lambda v: model.texture(v), (-1, 10**30), "page out of range: " + count),
            (lambda v: model.setTexture(image, v), (-1,), "page out of range: " + count),
            (lambda v: model.removeComponents(v), (-1,), "size out of range: " + count),
            (lambda v: model.closeHoles(level=v), (-1, 101), "level out of range: 0 to 100"),
            (lambda v: photo.open("p.jpg", v), (-1, 10**30), "layer out of range: " + count),
            (lambda v: camera.open("p.jpg", v), (-1,), "layer out of range: " + count),
            (lambda v: photo.thumbnail(width=v), (0,), "width out of range: 1 to 2147483647"),
            (lambda v: photo.thumbnail(height=v), (10**30,), "height out of range: 1 to 2147483647"),
            (lambda v: L.utils.createDifferenceMask(image, image, tolerance=v), (256,),
             "tolerance out of range: 0 to 255"),
            (lambda v: L.app.getInt("count", v), (10**30,), "value out of range: " + whole),
        ]
        for call, values, text in cases:
            for value in values:
                with self.subTest(text=text, value=value):
                    raises(self, ValueError, text, call, value)
        self.assertEqual(projects.recorded_tasks(), [])
        self.assertEqual((len(model.faces), model.texture()), (0, None))
        # A flag takes any integer; the ends of a range are taken.
        self.assertEqual(self.recorded("matchPhotos", filter_mask=10**30, keypoint_limit=2**31 - 1),
                         ("MatchPhotos", {"filter_mask": 1, "keypoint_limit": 2**31 - 1}))
        self.assertEqual(self.recorded("buildTexture", size=32768), ("BuildTexture", {"texture_size": 32768}))
        self.assertEqual(self.recorded("detectMarkers", tolerance=100), ("DetectMarkers", {"tolerance": 100}))
        self.assertEqual(self.recorded("alignCameras", min_image=-2**31), ("AlignCameras", {"min_image": 4}))
        self.assertEqual(self.recorded("smoothModel", -2**31), ("SmoothModel", {"npasses": 1}))
        raises(self, TypeError, "'float' object cannot be interpreted as an integer", chunk.buildTexture, size=2.0)

    def test_a_value_outside_the_tasks_declared_domain_is_refused_before_the_task_runs(self):
        chunk = self.chunk
        known = "0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12"
        cases = [
            (lambda: chunk.smoothModel(passes=5000), 'Parameter "npasses" refused: 5000 is above 1000'),
            (lambda: chunk.smoothModel(passes=2 * 10**9), 'Parameter "npasses" refused: 2000000000 is above 1000'),
            (lambda: chunk.buildDenseCloud(quality=3), 'Parameter "downscale" refused: 3 is not one of 1, 2, 4, 8, 16'),
            (lambda: chunk.buildModel(classes=[2, 999]), 'Parameter "classes" refused: 999 is not one of ' + known),
            (lambda: chunk.buildUV(max_overlap=float("nan")), 'Parameter "max_overlap" refused: nan is not finite'),
            (lambda: chunk.buildUV(max_scaling=float("inf")), 'Parameter "max_scaling" refused: inf is not finite'),
        ]
        projects.record_tasks(True)
        for call, text in cases:
            with self.subTest(text=text):
                raises(self, ValueError, text, call)
        # A bool would be read as 1 or as class 1, a value nobody gave.
        for call, text in [(lambda: chunk.smoothModel(passes=True), "passes must be an integer, not a bool"),
                           (lambda: chunk.buildModel(classes=[True]), "classes should be a list of int, not of bool")]:
            with self.subTest(text=text):
                raises(self, TypeError, text, call)
        self.assertEqual(projects.recorded_tasks(), [])
        self.assertEqual(self.recorded("smoothModel", passes=1000), ("SmoothModel", {"npasses": 1000}))
        self.assertEqual(self.recorded("buildModel", classes=[12, 2]),
                         ("BuildModel", {"classes": [2, 12], "source_data": 0}))

    def test_an_exception_raised_while_converting_an_argument_propagates(self):
        class Boom:
            """A value whose conversion hooks raise the given exception."""
            def __init__(self, error):
                self.error = error

            def __index__(self):
                raise self.error

            def __float__(self):
                raise self.error

            def __iter__(self):
                raise self.error

        chunk = self.chunk
        calls = [
            ("buildDenseCloud(quality)", lambda b: chunk.buildDenseCloud(quality=b)),
            ("buildDenseCloud(cameras)", lambda b: chunk.buildDenseCloud(cameras=b)),
            ("buildModel(face_count)", lambda b: chunk.buildModel(face_count=b)),
            ("buildModel(classes)", lambda b: chunk.buildModel(classes=b)),
            ("alignCameras(cameras)", lambda b: chunk.alignCameras(cameras=b)),
            ("addPhotos", lambda b: chunk.addPhotos(b)),
            ("copy(frames)", lambda b: chunk.copy(frames=b)),
            ("exportModel(shift)", lambda b: chunk.exportModel("model.obj", shift=b)),
            ("frame", lambda b: setattr(chunk, "frame", b)),
            ("master_channel", lambda b: setattr(chunk, "master_channel", b)),
            ("enabled", lambda b: setattr(chunk, "enabled", b)),
            ("accuracy_cameras", lambda b: setattr(chunk, "accuracy_cameras", b)),
            ("camera.enabled", lambda b: setattr(self.cameras[0], "enabled", b)),
            ("matchPhotos(keypoint_limit)", lambda b: chunk.matchPhotos(keypoint_limit=b)),
            ("matchPhotos(filter_mask)", lambda b: chunk.matchPhotos(filter_mask=b)),
            ("decimateModel", lambda b: chunk.decimateModel(b)),
            ("buildTexture(size)", lambda b: chunk.buildTexture(size=b)),
            ("thinPointCloud", lambda b: chunk.thinPointCloud(point_limit=b)),
            ("Document.save(compression)", lambda b: self.doc.save("unsaved.lkz", compression=b)),
            ("Vector", lambda b: Lumakorde.Vector(b)),
            ("Vector element", lambda b: Lumakorde.Vector([1, b])),
            ("Matrix row", lambda b: Lumakorde.Matrix([[1, b]])),
        ] + [("testing." + name, getattr(testing, name)) for name in (
            "to_double_list", "to_int_list", "to_double_list_list", "to_vector3", "to_vector2",
            "to_string_list", "to_camera_list", "to_chunk_list", "to_frame_list")] + [
            ("testing.to_int_list element", lambda b: testing.to_int_list([1, b])),
            ("testing.to_double_list_list element", lambda b: testing.to_double_list_list([[b]])),
        ]
        # A ValueError of the value's own is the script's too, not a refusal of the conversion.
        for error in (KeyboardInterrupt, MemoryError, ZeroDivisionError, ValueError):
            for name, call in calls:
                with self.subTest(error=error.__name__, call=name):
                    raised = error("from the value's own hook")
                    with self.assertRaises(error) as caught:
                        call(Boom(raised))
                    self.assertIs(caught.exception, raised)
        self.assertEqual(projects.recorded_tasks(), [])
        self.assertEqual((chunk.frame.key, chunk.enabled), (self.doc.chunk.frame.key, True))

    def test_calls_into_the_program_from_another_thread_are_refused_at_once(self):
        chunk, doc, app = self.chunk, self.doc, Lumakorde.app
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        calls = {
            "matchPhotos": chunk.matchPhotos,
            "buildDenseCloud": chunk.buildDenseCloud,
            "exportModel": lambda: chunk.exportModel(os.path.join(folder.name, "t.obj")),
            "exportPoints": lambda: chunk.exportPoints(os.path.join(folder.name, "t.ply")),
            "exportModel(pdf)": lambda: chunk.exportModel(os.path.join(folder.name, "t.pdf"), format="pdf"),
            "Document.save": lambda: doc.save(os.path.join(folder.name, "t.lkx")),
            "app.getInt": lambda: app.getInt("count", 1),
            "app.gpu_mask": lambda: app.gpu_mask,
            "ConsolePane.contents": lambda: Lumakorde.ConsolePane().contents,
        }
        results = {}

        def work():
            for name, call in calls.items():
                try:
                    results[name] = call()
                except RuntimeError as error:
                    results[name] = str(error)

        worker = threading.Thread(target=work)
        worker.start()
        worker.join(60)
        self.assertFalse(worker.is_alive())
        refused = "processing, exports and calls into the program must be made from the main thread"
        self.assertEqual(results, {name: refused for name in calls})
        self.assertEqual(projects.recorded_tasks(), [])
        # The same calls on the main thread reach the program.
        projects.record_tasks(True)
        for name in ("matchPhotos", "buildDenseCloud", "exportModel", "exportPoints", "Document.save"):
            with self.subTest(call=name):
                self.assertIs(calls[name](), True)
        self.assertEqual(len(projects.recorded_tasks()), 5)
        self.assertEqual(calls["app.getInt"](), 1)

    def test_dense_cloud_takes_the_users_opencl_choices(self):
        app = Lumakorde.app
        previous = (app.gpu_mask, app.cpu_cores_inactive)
        try:
            app.gpu_mask, app.cpu_cores_inactive = 5, 2
            self.assertIsNotNone(self.recorded("buildDenseCloud"))
            self.assertEqual(projects.opencl_options(), (5, 2))
        finally:
            app.gpu_mask, app.cpu_cores_inactive = previous

    def test_a_native_failure_ends_in_false_with_its_text(self):
        # Every method of the chunk and the document that runs a task, its task failing as it runs.
        other = self.doc.addChunk()
        calls = [(self.chunk, name, ()) for name in (
            "matchPhotos", "alignCameras", "buildPoints", "optimizeCameras", "buildDenseCloud", "buildModel",
            "smoothModel", "buildUV", "buildTexture", "detectMarkers", "estimateImageQuality", "importCameras",
            "importMasks", "exportCameras")]
        calls += [(self.chunk, name, ("out.obj",)) for name in (
            "exportPoints", "exportModel", "exportModelTiles", "importModel")]
        calls += [(self.chunk, "exportReport", ("out.pdf",)), (self.chunk, "decimateModel", (10,)), (self.chunk, "trackMarkers", (0, 1)),
                  (self.chunk, "addPhotos", (["photo.jpg"],)), (self.doc, "alignChunks", ([self.chunk, other],)),
                  (self.doc, "mergeChunks", ([self.chunk, other],)), (self.doc, "save", ("failed.lkx",)),
                  (self.doc, "open", ("failed.lkx",))]
        for failure, printed in (("error", "Error: stage failed\n"), ("other", "Error: unknown failure\n")):
            for owner, name, args in calls:
                with self.subTest(failure=failure, method=name):
                    projects.record_tasks(failure)
                    out = io.StringIO()
                    with contextlib.redirect_stdout(out):
                        self.assertIs(getattr(owner, name)(*args), False)
                    self.assertEqual(out.getvalue(), printed)
                    self.assertEqual(len(projects.recorded_tasks()), 1)
        self.assertEqual(self.doc.chunks, [self.chunk, other])  # the failed open kept the document

    def test_a_failure_while_setting_up_the_task_ends_in_false_too(self):
        # The dense cloud reads the user's device choice from the host before its task runs.
        testing.fail_next_call()
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            self.assertIs(self.chunk.buildDenseCloud(), False)
        self.assertEqual(out.getvalue(), "Error: host callback failed\n")
        self.assertEqual(projects.recorded_tasks(), [])
        self.assertIsNotNone(self.recorded("buildDenseCloud"))  # nothing left pending

    def test_thinning_the_sparse_cloud(self):
        self.assertIs(self.chunk.thinPointCloud(10), False)
        self.assertIsNone(self.chunk.point_cloud)
        chunk = products.cloud_scene()[0]  # four tracks, three seen by the first camera
        original = chunk.point_cloud
        # Cameras without an image size choose nothing: the cloud stays.
        self.assertIs(chunk.thinPointCloud(1), False)
        self.assertEqual(chunk.point_cloud, original)
        sensor = chunk.addSensor()
        sensor.width, sensor.height = 1000, 1000
        for camera in chunk.cameras:
            camera.sensor = sensor
        self.assertIs(chunk.thinPointCloud(point_limit=1), True)
        self.assertEqual((len(chunk.point_cloud.tracks), len(original.tracks)), (1, 4))
        self.assertEqual(projects.recorded_tasks(), [])

    def test_a_task_that_refuses_gives_false(self):
        projects.record_tasks(False)
        # No model on the frame: the task itself refuses and the road gives False.
        self.assertIs(self.chunk.decimateModel(100), False)


class EmptyChunkRefusalTest(unittest.TestCase):
    """Every processing, import and export call on a chunk with nothing to work on: each False comes
    with its reason on the output the console pane shows."""

    def setUp(self):
        projects.record_tasks(False)
        self.folder = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.folder.cleanup()

    def path(self, name):
        return os.path.join(self.folder.name, name)

    def test_every_false_says_why(self):
        doc = Document()
        chunk, other = doc.addChunk(), doc.addChunk()
        missing = self.path("missing.xml")
        calls = [
            ("matchPhotos", chunk.matchPhotos, (), "too few photos to match"),
            ("alignCameras", chunk.alignCameras, (), "too few photos to align"),
            ("buildPoints", chunk.buildPoints, (), "no tie points"),
            ("optimizeCameras", chunk.optimizeCameras, (), "no tie points"),
            ("buildDenseCloud", chunk.buildDenseCloud, (), "no tie points"),
            ("buildModel", chunk.buildModel, (), "no tie points"),
            ("decimateModel", chunk.decimateModel, (10,), "no model"),
            ("smoothModel", chunk.smoothModel, (), "no model"),
            ("buildUV", chunk.buildUV, (), "no model"),
            ("buildTexture", chunk.buildTexture, (), "no model"),
            ("detectMarkers", chunk.detectMarkers, (), "no photos to detect markers in"),
            ("estimateImageQuality", chunk.estimateImageQuality, (), "no photos to analyze"),
            ("thinPointCloud", chunk.thinPointCloud, (), "no tie points"),
            ("exportCameras", chunk.exportCameras, (self.path("c.xml"),), "no aligned cameras"),
            ("exportPoints", chunk.exportPoints, (self.path("p.ply"),), "no tie points"),
            ("exportModel", chunk.exportModel, (self.path("m.obj"),), "no model"),
            ("exportModelTiles", chunk.exportModelTiles, (self.path("t.tls"),), "no dense cloud"),
            ("exportOrthophoto", chunk.exportOrthophoto, (self.path("o.tif"),), "no model"),
            ("exportOrthophoto(dx)", lambda *a: chunk.exportOrthophoto(*a, dx=1, dy=1), (self.path("o.tif"),),
             "no model"),
            ("exportDem", chunk.exportDem, (self.path("d.tif"),), "no model"),
            ("exportDem(dx)", lambda *a: chunk.exportDem(*a, dx=1, dy=1), (self.path("d.tif"),), "no model"),
            ("exportReport", chunk.exportReport, (self.path("r.pdf"),), "no tie points"),
            ("importCameras", chunk.importCameras, (missing,), "no cameras"),
            ("importModel", chunk.importModel, (self.path("m.obj"),),
             "can't open file: %s: No such file or directory" % self.path("m.obj")),
            ("importMasks", chunk.importMasks, (), "no cameras"),
            ("addPhotos", chunk.addPhotos, ([],), "no photos to add"),
            ("loadReference", chunk.loadReference, (missing, "xml"), "can't open file: " + missing),
            ("saveReference", chunk.saveReference, (self.path("no/r.txt"), "csv"),
             "can't create file: %s: No such file or directory" % self.path("no/r.txt")),
            ("alignChunks", doc.alignChunks, ([chunk, other],), "no aligned cameras to match between the chunks"),
            ("mergeChunks", doc.mergeChunks, ([chunk, other],), "nothing to merge"),
            ("classifyGroundPoints", Lumakorde.DenseCloud().classifyGroundPoints, (), "dense cloud is not in a chunk"),
            ("selectMaskedPoints", Lumakorde.DenseCloud().selectMaskedPoints, ([],), "dense cloud is not in a chunk"),
        ]
        for name, call, args, reason in calls:
            with self.subTest(call=name):
                script = io.StringIO()
                with contextlib.redirect_stdout(script):
                    result, native = projects.native_output(lambda: call(*args))
                self.assertIs(result, False)
                self.assertEqual(script.getvalue() + native, reason + "\n")
        # What is done already is no refusal: nothing printed.
        for call in (chunk.trackMarkers, chunk.loadReferenceExif):
            self.assertEqual(projects.native_output(call), (True, ""))
        with open(self.path("r.txt"), "w"):
            pass
        self.assertIs(chunk.saveReference(self.path("r.txt"), "csv"), True)

    def test_build_model_without_points_in_the_region_says_why(self):
        L = Lumakorde
        doc = Document()
        chunk = doc.addChunk(products.cloud_scene()[0].copy())  # valid tie points at (0..2, +0.5, +0.25)
        def region(centre, size):
            r = L.Region()
            r.center, r.size = centre, size
            return r
        cases = [("no region", L.Region(), "null region"),
                 ("nothing there", region((100, 100, 100), (1, 1, 1)), "no points in the region"),
                 ("a tie point that is not valid", region((3, 3.5, 3.25), (0.2, 0.2, 0.2)),
                  "no points in the region")]
        for name, where, reason in cases:
            with self.subTest(case=name):
                chunk.region = where
                script = io.StringIO()
                with contextlib.redirect_stdout(script):
                    result, native = projects.native_output(lambda: chunk.buildModel(source=L.SparsePoints))
                self.assertIs(result, False)
                self.assertEqual(script.getvalue() + native, reason + "\n")
                self.assertIsNone(chunk.model)


class ReferenceFileTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def test_a_reference_file_is_written_whole_or_not_at_all(self):
        doc = Document()
        chunk = doc.addChunk()
        for i in range(20):
            camera = chunk.addCamera()
            camera.label = "IMG_%04d" % i
            camera.reference.location = (i, 2 * i, 3 * i)
        for format, name in (("csv", "reference.txt"), ("xml", "reference.xml")):
            path = os.path.join(self.folder.name, name)
            with self.subTest(format=format):
                with open(path, "w") as earlier:
                    earlier.write("earlier")
                # A disk that fills up stands in as a file size limit.
                previous = resource.getrlimit(resource.RLIMIT_FSIZE)
                handler = signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
                resource.setrlimit(resource.RLIMIT_FSIZE, (256, previous[1]))
                said = io.StringIO()
                try:
                    with contextlib.redirect_stdout(said):
                        saved = chunk.saveReference(path, format)
                finally:
                    resource.setrlimit(resource.RLIMIT_FSIZE, previous)
                    signal.signal(signal.SIGXFSZ, handler)
                self.assertIs(saved, False)
                self.assertEqual(said.getvalue(), "can't write file: %s: File too large\n" % path)
                with open(path) as kept:
                    self.assertEqual(kept.read(), "earlier")
                self.assertEqual(os.listdir(self.folder.name), [name])
                self.assertIs(chunk.saveReference(path, format), True)
                self.assertGreater(os.path.getsize(path), 256)
                os.remove(path)
        # Telemetry gives longitude and latitude: a chunk in local coordinates has none to write.
        path = os.path.join(self.folder.name, "reference.tel")
        said = io.StringIO()
        with contextlib.redirect_stdout(said):
            self.assertIs(chunk.saveReference(path, "tel"), False)
        self.assertEqual(said.getvalue(), "can't write file: %s: telemetry needs a chunk in a geographic or "
                         "projected coordinate system\n" % path)
        self.assertFalse(os.path.exists(path))


class NonsenseRefusalTest(unittest.TestCase):
    """An argument outside its meaning is refused by name, and a False always says why."""

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def path(self, name):
        return os.path.join(self.folder.name, name)

    def test_numbers_outside_their_meaning_are_refused_by_name(self):
        L = Lumakorde
        doc = Document()
        chunk = doc.addChunk()
        first, second = chunk.addMarker(), chunk.addMarker()
        bar, sensor, calibration, region = chunk.addScalebar(first, second), chunk.addSensor(), L.Calibration(), L.Region()
        nan, inf = float("nan"), float("inf")
        projects.record_tasks(True)
        self.addCleanup(projects.record_tasks, False)
        cases = [
            ("buildPoints nan", lambda: chunk.buildPoints(error=nan), "error must be a finite number"),
            ("buildPoints inf", lambda: chunk.buildPoints(error=inf), "error must be a finite number"),
            ("buildPoints negative", lambda: chunk.buildPoints(error=-1), "error must not be negative"),
            ("focal length", lambda: setattr(sensor, "focal_length", nan), "focal_length must be a finite number"),
            ("pixel size", lambda: setattr(sensor, "pixel_size", (inf, 1)), "pixel_size must be a finite number"),
            ("calibration", lambda: setattr(calibration, "fx", nan), "fx must be a finite number"),
            ("calibration k1", lambda: setattr(calibration, "k1", -inf), "k1 must be a finite number"),
            ("accuracy", lambda: setattr(chunk, "accuracy_cameras", nan), "accuracy must be a finite number"),
            ("scale bar distance", lambda: setattr(bar.reference, "distance", inf), "distance must be a finite number"),
            ("region centre", lambda: setattr(region, "center", (inf, 0, 0)), "center must be a finite number"),
            ("region size", lambda: setattr(region, "size", (1, nan, 1)), "size must be a finite number"),
            ("region rotation", lambda: setattr(region, "rot", L.Matrix([[nan, 0, 0], [0, 1, 0], [0, 0, 1]])),
             "rot must be a finite number"),
        ]
        for name, call, text in cases:
            with self.subTest(case=name):
                raises(self, ValueError, text, call)
        self.assertEqual(projects.recorded_tasks(), [])
        self.assertEqual((sensor.focal_length, calibration.fx, chunk.accuracy_cameras, bar.reference.distance),
                         (None, 0.0, 10.0, None))
        self.assertEqual((list(region.center), list(region.size), region.rot[0, 0]), ([0, 0, 0], [0, 0, 0], 1.0))
        self.assertIs(chunk.buildPoints(error=0), True)

    def test_every_false_says_why(self):
        L = Lumakorde
        missing = self.path("missing.png")
        archive = self.path("project.lkz")
        self.assertIs(labelled_document("A").save(archive), True)
        model = products.mesh_chunk([(0, 0, 0), (1, 0, 0), (0, 1, 0)], [(0, 1, 2)]).model
        self.assertIs(model.setTexture(L.Image(2, 2, "RGB")), True)
        camera = Document().addChunk().addCamera()
        calls = [
            ("Model.saveTexture", lambda: model.saveTexture(self.path("zz")),
             "can't save texture: unknown image format (%s)" % self.path("zz")),
            ("Model.loadTexture", lambda: model.loadTexture(missing),
             "can't load texture: the file cannot be opened (%s)" % missing),
            ("Image.save", lambda: L.Image(2, 2, "RGB").save(self.path("zz")),
             "can't save image: unknown image format (%s)" % self.path("zz")),
            ("empty Image.save", lambda: L.Image().save(self.path("e.png")),
             "can't save image: the image is empty (%s)" % self.path("e.png")),
            ("Calibration.load", lambda: L.Calibration().load(missing),
             "can't load calibration: the file cannot be opened (%s)" % missing),
            ("Calibration.load format", lambda: L.Calibration().load(archive, format="zz"),
             "can't load calibration: unknown format zz (%s)" % archive),
            ("CoordinateSystem.init", lambda: L.CoordinateSystem("EPSG::4326").init("zz"),
             "can't init coordinate system: neither an authority identifier nor WKT: zz"),
            ("Mask.load", lambda: L.Mask().load(missing), "can't load mask: the file cannot be opened (%s)" % missing),
            ("Thumbnail.load", lambda: L.Thumbnail().load(archive), "can't load thumbnail: not an image (%s)" % archive),
            ("Camera.open", lambda: camera.open(archive), "can't open photo: not an image (%s)" % archive),
            ("Photo.open", lambda: L.Photo().open(archive), "can't open photo: not an image (%s)" % archive),
        ]
        for name, call, reason in calls:
            with self.subTest(call=name):
                script = io.StringIO()
                with contextlib.redirect_stdout(script):
                    result, native = projects.native_output(call)
                self.assertIs(result, False)
                self.assertEqual(script.getvalue() + native, reason + "\n")
        self.assertFalse(os.path.exists(self.path("zz")))


class ChunkReferenceTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.doc = labelled_document("Chunk 1")
        self.chunk = self.doc.chunk

    def tearDown(self):
        self.folder.cleanup()
        projects.record_tasks(False)

    def photographed(self, chunk, name, tags):
        camera = chunk.addCamera()
        camera.label = name
        photo = Lumakorde.Photo()
        photo.path = os.path.join(self.folder.name, name)
        for key, value in tags.items():
            photo.meta[key] = value
        camera.photo = photo
        return camera

    def test_save_and_load_round_trips(self):
        for word in ("csv", "xml"):
            with self.subTest(format=word):
                source_doc = labelled_document("Source")
                source = source_doc.chunk
                camera = self.photographed(source, "IMG_1.JPG", {})
                camera.reference.location = (12.5, -3.25, 100.125)
                marker = source.addMarker()
                marker.label = "target 1"
                marker.reference.location = (1, 2, 3)
                path = os.path.join(self.folder.name, "reference." + word)
                self.assertIs(source.saveReference(path, word), True)
                target_doc = labelled_document("Target")
                target = target_doc.chunk
                self.photographed(target, "IMG_1.JPG", {})
                target.addMarker().label = "target 1"
                self.assertIs(target.loadReference(path, word), True)
                self.assertEqual(list(target.cameras[0].reference.location), [12.5, -3.25, 100.125])
                self.assertEqual(list(target.markers[0].reference.location), [1, 2, 3])

    def test_reference_refusals(self):
        chunk = self.chunk
        raises(self, TypeError, "format should be in ['xml', 'tel', 'csv', 'mavinci', 'bramor']",
               chunk.loadReference, "a.txt", "txt")
        raises(self, TypeError, "format should be in ['xml', 'tel', 'csv']", chunk.saveReference, "a.txt", "bramor")
        missing = os.path.join(self.folder.name, "missing")
        for word in ("xml", "csv", "tel"):
            with self.subTest(format=word):
                self.assertIs(chunk.loadReference(missing, word), False)
                self.assertIs(chunk.saveReference(os.path.join(missing, "out"), word), False)

    def test_reference_from_exif(self):
        chunk = self.chunk
        self.assertIs(chunk.loadReferenceExif(), True)  # no cameras: nothing to do
        self.photographed(chunk, "plain.JPG", {"Exif/Make": "x"})
        self.assertIs(chunk.loadReferenceExif(), False)
        self.assertIsNone(chunk.crs)
        tagged = self.photographed(chunk, "gps.JPG", {
            "Exif/GPSLongitude": "30.5", "Exif/GPSLongitudeRef": "W", "Exif/GPSLatitude": "10.25",
            "Exif/GPSLatitudeRef": "S", "Exif/GPSAltitude": "100", "Exif/GPSAltitudeRef": "1"})
        self.assertIs(chunk.loadReferenceExif(), True)
        self.assertEqual(list(tagged.reference.location), [-30.5, -10.25, -100])
        self.assertIs(tagged.reference.enabled, True)
        self.assertEqual(chunk.crs.authority, "EPSG::4326")
        self.assertIsNone(chunk.cameras[0].reference.location)

    def test_import_tasks(self):
        projects.record_tasks(True)
        chunk = self.chunk
        camera = chunk.addCamera()
        cases = [
            ("addPhotos", (["a.jpg", "b.jpg"],), {}, ("AddPhotos", {})),
            ("importCameras", (), {"path": "c.xml", "format": "bundler"},
             ("ImportCameras", {"path": "c.xml", "format": 2})),
            ("importMasks", (), {"method": "file"}, ("ImportMasks", {"path": "", "method": 1})),
            ("importMasks", ("{filename}.png", "background", 20, [camera]), {},
             ("ImportMasks", {"path": "{filename}.png", "method": 2, "tolerance": 20, "cameras": [0]})),
        ]
        for method, args, kwargs, expected in cases:
            with self.subTest(method=method, args=args, kwargs=kwargs):
                projects.record_tasks(True)
                self.assertIs(getattr(chunk, method)(*args, **kwargs), True)
                self.assertEqual(projects.recorded_tasks(), [expected])
        refusals = [
            ("addPhotos", (5,), {}, "expected a list of strings as an argument"),
            ("importCameras", ("c.txt", "txt"), {}, "format should be in ['xml', 'bingo', 'bundler', 'visionmap']"),
            ("importMasks", ("", "alpha2"), {}, "method should be in ['alpha', 'file', 'background', 'model']"),
        ]
        projects.record_tasks(True)
        for method, args, kwargs, text in refusals:
            with self.subTest(method=method, args=args):
                raises(self, TypeError, text, getattr(chunk, method), *args, **kwargs)
        self.assertRaises(TypeError, chunk.addPhotos, filenames=["a.jpg"])
        self.assertEqual(projects.recorded_tasks(), [])

    def test_add_photos_runs_the_task(self):
        chunk = self.chunk
        self.assertIs(chunk.addPhotos([]), False)  # the task refuses an empty list
        with open(os.path.join(self.folder.name, "broken.jpg"), "wb") as photo:
            photo.write(b"not an image")
        chunk.addPhotos([os.path.join(self.folder.name, "broken.jpg")])
        self.assertEqual(chunk.cameras, [])


class ForeignItemTest(unittest.TestCase):
    """Items of another chunk, and chunks no longer in their document, change nothing."""

    def setUp(self):
        L = Lumakorde
        self.doc = labelled_document("Chunk 1", "Chunk 2")
        self.chunk, self.other = self.doc.chunks
        self.cameras = [self.chunk.addCamera(), self.chunk.addCamera()]
        self.markers = [self.chunk.addMarker(), self.chunk.addMarker()]
        self.chunk.addScalebar(*self.markers)
        self.chunk.dense_cloud = L.DenseCloud()
        self.chunk.depth_maps = L.DepthMaps()
        depth = L.DepthMap()
        depth.setImage(L.Image(1, 1, "Z", "F32"))
        testing.put_depth_map(self.chunk.depth_maps, self.cameras[0], depth)
        scene = products.cloud_scene()[0]  # projections for camera 0, points for group 0
        sparse = scene.point_cloud
        scene.point_cloud = None
        self.chunk.point_cloud = sparse
        camera = self.other.addCamera()
        camera.label = "IMG_1063.JPG"
        first, second = self.other.addMarker(), self.other.addMarker()
        first.label = "target 1"
        bar = self.other.addScalebar(first, second)
        bar.label = "1-2"
        sensor, group = self.other.addSensor(), self.other.addCameraGroup()
        sensor.label = "Canon"
        self.foreign = {"camera": camera, "marker": first, "scalebar": bar, "sensor": sensor, "group": group}
        projects.record_tasks(True)

    def tearDown(self):
        projects.record_tasks(False)

    def state(self):
        chunk = self.chunk
        return (len(chunk.cameras), len(chunk.markers), len(chunk.scalebars), len(chunk.sensors),
                len(chunk.camera_groups), len(chunk.frames), len(self.markers[0].projections),
                len(self.other.cameras), len(self.doc.chunks), len(chunk.depth_maps.keys()),
                self.cameras[0] in chunk.point_cloud.projections, self.cameras[0].sensor, self.cameras[0].group)

    def test_every_call_that_takes_items_refuses_those_of_another_chunk(self):
        L, chunk, mine = Lumakorde, self.chunk, self.cameras[0]
        camera, marker, bar = self.foreign["camera"], self.foreign["marker"], self.foreign["scalebar"]
        outsider = labelled_document("Elsewhere").chunk
        not_here = "camera 'IMG_1063.JPG' is not in chunk 'Chunk 1'"
        cases = [
            ("alignCameras", lambda: chunk.alignCameras(cameras=[mine, camera]), not_here),
            ("buildDenseCloud", lambda: chunk.buildDenseCloud(quality=L.LowQuality, cameras=[camera]), not_here),
            ("buildTexture", lambda: chunk.buildTexture(cameras=[camera]), not_here),
            ("estimateImageQuality", lambda: chunk.estimateImageQuality([camera]), not_here),
            ("buildUV", lambda: chunk.buildUV(L.CameraMapping, camera=camera), not_here),
            ("importMasks", lambda: chunk.importMasks(cameras=[camera]), not_here),
            ("selectMaskedPoints", lambda: chunk.dense_cloud.selectMaskedPoints([camera]), not_here),
            ("remove camera", lambda: chunk.remove(camera), not_here),
            ("remove list", lambda: chunk.remove([mine, camera]), not_here),
            ("remove marker", lambda: chunk.remove(marker), "marker 'target 1' is not in chunk 'Chunk 1'"),
            ("remove scale bar", lambda: chunk.remove([bar]), "scale bar '1-2' is not in chunk 'Chunk 1'"),
            ("remove sensor", lambda: chunk.remove(self.foreign["sensor"]), "sensor 'Canon' is not in chunk 'Chunk 1'"),
            ("remove group", lambda: chunk.remove(self.foreign["group"]),
             "camera group 'Group 1' is not in chunk 'Chunk 1'"),
            ("remove frame", lambda: chunk.remove([self.other]), "frame of chunk 'Chunk 2' is not in chunk 'Chunk 1'"),
            ("copy", lambda: chunk.copy(frames=[self.other]), "frame of chunk 'Chunk 2' is not in chunk 'Chunk 1'"),
            ("addScalebar cameras", lambda: chunk.addScalebar(mine, camera), not_here),
            ("addScalebar markers", lambda: chunk.addScalebar(self.markers[0], marker),
             "marker 'target 1' is not in chunk 'Chunk 1'"),
            ("projection write", lambda: self.markers[0].projections.__setitem__(camera, (1, 2)), not_here),
            ("projection read", lambda: self.markers[0].projections[camera], not_here),
            ("alignChunks", lambda: self.doc.alignChunks([chunk, outsider]), "chunk 'Elsewhere' is not in this document"),
            ("alignChunks reference", lambda: self.doc.alignChunks([chunk], outsider),
             "chunk 'Elsewhere' is not in this document"),
            ("mergeChunks", lambda: self.doc.mergeChunks([outsider]), "chunk 'Elsewhere' is not in this document"),
            ("camera sensor", lambda: setattr(mine, "sensor", self.foreign["sensor"]),
             "sensor 'Canon' is not in chunk 'Chunk 1'"),
            ("camera group", lambda: setattr(mine, "group", self.foreign["group"]),
             "camera group 'Group 1' is not in chunk 'Chunk 1'"),
            ("depth map read", lambda: chunk.depth_maps[camera], not_here),
            ("depth map removal", lambda: chunk.depth_maps.__delitem__(camera), not_here),
            ("projections read", lambda: chunk.point_cloud.projections[camera], not_here),
            ("projections removal", lambda: chunk.point_cloud.projections.__delitem__(camera), not_here),
            ("group points read", lambda: chunk.point_cloud.groups[self.foreign["group"]],
             "camera group 'Group 1' is not in chunk 'Chunk 1'"),
            ("group points removal", lambda: chunk.point_cloud.groups.__delitem__(self.foreign["group"]),
             "camera group 'Group 1' is not in chunk 'Chunk 1'"),
        ]
        before = self.state()
        for name, call, text in cases:
            with self.subTest(call=name):
                raises(self, ValueError, text, call)
        self.assertEqual(self.state(), before)
        self.assertEqual(projects.recorded_tasks(), [])
        # A keyed product holds nothing of another chunk's items.
        self.assertEqual((camera in chunk.depth_maps, camera in chunk.point_cloud.projections,
                          self.foreign["group"] in chunk.point_cloud.groups), (False, False, False))
        # A script's own product, of no chunk, takes a camera of any chunk as before.
        self.assertRaises(KeyError, L.DepthMaps().__getitem__, camera)
        # The chunk's own items still go through.
        self.assertIs(chunk.alignCameras(cameras=[mine]), True)
        self.assertIs(chunk.remove([self.markers[1]]), True)
        self.assertEqual(len(chunk.markers), 1)

    def test_an_item_removed_from_its_chunk_is_named_and_never_taken_back(self):
        L, chunk, mine, marker = Lumakorde, self.chunk, self.cameras[0], self.markers[0]
        gone = chunk.addCamera()
        gone.label = "IMG_9"
        sensor, group, dropped = chunk.addSensor(), chunk.addCameraGroup(), chunk.addMarker()
        sensor.label, group.label, dropped.label = "Old lens", "Old group", "target 9"
        bar = chunk.addScalebar(*self.markers)
        bar.label = "9-10"
        frame = chunk.addFrame()
        self.assertIs(chunk.remove([gone, sensor, group, dropped, bar, frame]), True)
        camera_gone = "camera 'IMG_9' was removed from its chunk"
        cases = [
            ("remove camera", lambda: chunk.remove(gone), camera_gone),
            ("remove list", lambda: chunk.remove([mine, gone]), camera_gone),
            ("remove sensor", lambda: chunk.remove(sensor), "sensor 'Old lens' was removed from its chunk"),
            ("remove group", lambda: chunk.remove(group), "camera group 'Old group' was removed from its chunk"),
            ("remove marker", lambda: chunk.remove(dropped), "marker 'target 9' was removed from its chunk"),
            ("remove scale bar", lambda: chunk.remove(bar), "scale bar '9-10' was removed from its chunk"),
            ("remove frame", lambda: chunk.remove(frame), "frame of chunk 'Chunk 1' was removed from its chunk"),
            ("camera sensor", lambda: setattr(mine, "sensor", sensor), "sensor 'Old lens' was removed from its chunk"),
            ("camera group", lambda: setattr(mine, "group", group),
             "camera group 'Old group' was removed from its chunk"),
            ("projection write", lambda: marker.projections.__setitem__(gone, (10, 20)), camera_gone),
            ("projection read", lambda: marker.projections[gone], camera_gone),
            ("projection removal", lambda: marker.projections.__delitem__(gone), camera_gone),
            ("buildUV", lambda: chunk.buildUV(L.CameraMapping, camera=gone), camera_gone),
            ("alignCameras", lambda: chunk.alignCameras(cameras=[mine, gone]), camera_gone),
            ("buildTexture", lambda: chunk.buildTexture(cameras=[gone]), camera_gone),
            ("buildDenseCloud", lambda: chunk.buildDenseCloud(quality=L.LowQuality, cameras=[gone]), camera_gone),
            ("estimateImageQuality", lambda: chunk.estimateImageQuality([gone]), camera_gone),
            ("importMasks", lambda: chunk.importMasks(cameras=[gone]), camera_gone),
            ("addScalebar", lambda: chunk.addScalebar(mine, gone), camera_gone),
            ("addScalebar marker", lambda: chunk.addScalebar(marker, dropped),
             "marker 'target 9' was removed from its chunk"),
            ("depth map read", lambda: chunk.depth_maps[gone], camera_gone),
            ("projections read", lambda: chunk.point_cloud.projections[gone], camera_gone),
        ]
        before = self.state()
        for name, call, text in cases:
            with self.subTest(call=name):
                raises(self, ValueError, text, call)
        self.assertEqual(self.state(), before)
        self.assertEqual((len(marker.projections), list(marker.projections.keys())), (0, []))
        self.assertEqual(projects.recorded_tasks(), [])

    def test_a_sensor_that_cameras_use_is_not_removed(self):
        chunk, cameras = self.chunk, self.cameras
        sensor, group = chunk.addSensor(), chunk.addCameraGroup()
        sensor.label = "Lens"
        for camera in cameras:
            camera.sensor = sensor
        cameras[1].group = group
        before = self.state()
        cases = [
            ("alone", [sensor], "sensor 'Lens' is used by 2 cameras"),
            ("with one of its cameras", [cameras[0], sensor], "sensor 'Lens' is used by 1 camera"),
            ("with a group of the other", [sensor, group], "sensor 'Lens' is used by 1 camera"),
        ]
        for name, items, text in cases:
            with self.subTest(items=name):
                raises(self, ValueError, text, chunk.remove, items)
        self.assertEqual(self.state(), before)
        self.assertEqual([c.sensor for c in cameras], [sensor, sensor])
        # With every camera that uses it, it goes; its cameras go with their group.
        self.assertIs(chunk.remove([group, sensor, cameras[0]]), True)
        self.assertEqual((len(chunk.sensors), len(chunk.cameras)), (before[3] - 1, 0))

    def test_a_chunk_bound_to_a_removed_frame_runs_and_changes_nothing(self):
        L, doc = Lumakorde, self.doc
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        stale = doc.chunk
        stale.addFrame()
        self.assertIs(stale.remove(stale.frames[0]), True)
        self.assertEqual(stale, doc.chunk)
        before = self.state()
        markers = len(doc.chunk.markers)
        gone = "frame of chunk 'Chunk 1' was removed from its chunk"
        cases = [
            ("addMarker", lambda: stale.addMarker()),
            ("matchPhotos", lambda: stale.matchPhotos()),
            ("buildDenseCloud", lambda: stale.buildDenseCloud()),
            ("decimateModel", lambda: stale.decimateModel(100)),
            ("exportModel", lambda: stale.exportModel(os.path.join(folder.name, "m.obj"))),
            ("importModel", lambda: stale.importModel(os.path.join(folder.name, "m.obj"))),
            ("label", lambda: setattr(stale, "label", "Other")),
            ("dense_cloud", lambda: setattr(stale, "dense_cloud", L.DenseCloud())),
        ]
        for name, call in cases:
            with self.subTest(call=name):
                raises(self, ValueError, gone, call)
        self.assertEqual(self.state(), before)
        self.assertEqual((len(doc.chunk.markers), doc.chunk.label), (markers, "Chunk 1"))
        self.assertEqual(projects.recorded_tasks(), [])
        self.assertEqual(os.listdir(folder.name), [])
        # Its attributes still read, and the chunk's frames run as before.
        self.assertEqual((stale.label, len(stale.frames)), ("Chunk 1", 1))
        self.assertIs(doc.chunk.matchPhotos(), True)

    def test_a_chunk_whose_document_is_gone_runs_nothing(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        projects.record_tasks(False)
        project = os.path.join(folder.name, "other.lkz")
        with contextlib.redirect_stdout(io.StringIO()):
            self.assertIs(labelled_document("Other").save(project), True)
        deleted_doc = labelled_document("Deleted")
        deleted = deleted_doc.chunk
        del deleted_doc
        reopened_doc = labelled_document("Reopened")
        reopened = reopened_doc.chunk
        with contextlib.redirect_stdout(io.StringIO()):
            self.assertIs(reopened_doc.open(project), True)
        self.assertEqual([c.label for c in reopened_doc.chunks], ["Other"])
        projects.record_tasks(True)
        for chunk, label in [(deleted, "Deleted"), (reopened, "Reopened")]:
            gone = "chunk '%s' is not in a document" % label
            cases = [
                ("matchPhotos", chunk.matchPhotos),
                ("buildDenseCloud", chunk.buildDenseCloud),
                ("exportCameras", lambda: chunk.exportCameras(os.path.join(folder.name, "c.xml"))),
                ("frame's call", lambda: chunk.frames[0].buildModel()),
            ]
            for name, call in cases:
                with self.subTest(chunk=label, call=name):
                    raises(self, RuntimeError, gone, call)
        self.assertEqual(projects.recorded_tasks(), [])
        self.assertEqual(project_files(folder.name), ["other.lkz"])

    def test_a_removed_chunk_and_its_items_run_nothing(self):
        doc, chunk, removed = self.doc, self.chunk, self.other
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        camera = self.foreign["camera"]
        self.assertIs(doc.remove([removed]), True)
        gone = "chunk 'Chunk 2' is not in a document"
        cases = [
            ("matchPhotos", removed.matchPhotos),
            ("buildModel", removed.buildModel),
            ("exportModel", lambda: removed.exportModel(os.path.join(folder.name, "m.obj"))),
            ("addPhotos", lambda: removed.addPhotos(["a.jpg"])),
            ("thinPointCloud", removed.thinPointCloud),
            ("saveReference", lambda: removed.saveReference(os.path.join(folder.name, "r.xml"), "xml")),
            ("loadReferenceExif", removed.loadReferenceExif),
            ("frame's call", lambda: removed.frames[0].buildDenseCloud()),
        ]
        for name, call in cases:
            with self.subTest(call=name):
                raises(self, RuntimeError, gone, call)
        raises(self, ValueError, "camera 'IMG_1063.JPG' is not in chunk 'Chunk 1'", chunk.buildDenseCloud,
               cameras=[camera])
        self.assertEqual(projects.recorded_tasks(), [])
        self.assertFalse(os.listdir(folder.name))
        # Reading and editing it still work; added to a document again, it runs again.
        removed.label = "Back"
        self.assertEqual((len(removed.cameras), removed.key), (1, -1))
        self.assertEqual(doc.addChunk(removed), removed)
        self.assertIs(removed.matchPhotos(), True)
        # A script's own chunk that no document has held runs as before.
        self.assertIs(Chunk().matchPhotos(), True)
        self.assertEqual([task for task, _ in projects.recorded_tasks()], ["MatchPhotos", "MatchPhotos"])

    def test_a_removed_chunk_runs_no_call_of_its_products(self):
        # Each call here had its own way past the chunk's check: a one-frame range answered at once,
        # and three product methods that run their tasks themselves.
        L = Lumakorde
        for how in ("remove", "clear"):
            with self.subTest(how=how):
                doc = Document()
                chunk = doc.addChunk(products.mesh_chunk([(0, 0, 0), (1, 0, 0), (0, 1, 0)], [(0, 1, 2)]).copy())
                chunk.label = "Gone"
                self.assertIs(chunk.model.setTexture(L.Image(4, 4, "RGB", "U8")), True)
                scene = products.cloud_scene()[0]
                sparse = scene.point_cloud
                scene.point_cloud = None
                chunk.point_cloud = sparse
                chunk.dense_cloud = L.DenseCloud()
                model, cloud, dense = chunk.model, chunk.point_cloud, chunk.dense_cloud
                folder = tempfile.TemporaryDirectory()
                self.addCleanup(folder.cleanup)
                if how == "remove":
                    self.assertIs(doc.remove(chunk), True)
                else:
                    doc.clear()
                cases = [
                    ("trackMarkers", chunk.trackMarkers),
                    ("point_cloud.export", lambda: cloud.export(os.path.join(folder.name, "p.obj"))),
                    ("model.saveTexture", lambda: model.saveTexture(os.path.join(folder.name, "t.png"))),
                    ("classifyGroundPoints", dense.classifyGroundPoints),
                ]
                for name, call in cases:
                    with self.subTest(call=name):
                        raises(self, RuntimeError, "chunk 'Gone' is not in a document", call)
                self.assertEqual(os.listdir(folder.name), [])
                self.assertEqual(projects.recorded_tasks(), [])


class NonFiniteValueTest(unittest.TestCase):
    """The project's reader refuses a value that is not finite: none is taken, made or saved."""

    def setUp(self):
        L = Lumakorde
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        self.doc = labelled_document("Chunk 1")
        chunk = self.chunk = self.doc.chunk
        sensor = chunk.addSensor()
        sensor.width, sensor.height = 100, 100
        self.cameras = []
        for i in range(3):
            camera = chunk.addCamera()
            camera.label, camera.sensor = "IMG_%d" % i, sensor
            camera.transform = L.Matrix([[1, 0, 0, i], [0, 1, 0, i * i], [0, 0, 1, 0], [0, 0, 0, 1]])
            self.cameras.append(camera)
        self.marker = chunk.addMarker()

    def state(self):
        chunk, camera = self.chunk, self.cameras[0]
        transform = chunk.transform
        rotation = transform.rotation
        numbers = lambda vector: None if vector is None else list(vector)
        return (list(camera.transform), numbers(transform.translation),
                None if rotation is None else [rotation[r, c] for r in range(3) for c in range(3)],
                transform.scale, numbers(camera.reference.location), numbers(camera.reference.rotation),
                numbers(chunk.camera_offset.location), numbers(chunk.camera_offset.rotation),
                numbers(self.marker.reference.location))

    def test_setters_refuse_a_value_that_is_not_finite_by_name(self):
        L, chunk, camera = Lumakorde, self.chunk, self.cameras[0]
        nan, inf = float("nan"), float("inf")
        transform = chunk.transform
        matrix = "transform must be a matrix of finite numbers"
        cases = [
            ("camera transform nan", lambda: setattr(camera, "transform", L.Matrix([[nan] * 4] * 4)), matrix),
            ("camera transform inf", lambda: setattr(camera, "transform", L.Matrix(
                [[1, 0, 0, inf], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]])), matrix),
            # Finite, but normalising divides by the bottom element and overflows.
            ("camera transform tiny bottom", lambda: setattr(camera, "transform", L.Matrix(
                [[1, 0, 0, 5], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1e-320]])), matrix),
            ("translation", lambda: setattr(transform, "translation", (nan,) * 3),
             "translation must be a finite number"),
            ("translation inf", lambda: setattr(transform, "translation", (0, 0, -inf)),
             "translation must be a finite number"),
            ("rotation", lambda: setattr(transform, "rotation", L.Matrix([[nan] * 3] * 3)),
             "rotation must be a matrix of finite numbers"),
            ("reference location", lambda: setattr(camera.reference, "location", (nan, 0, 0)),
             "location must be a finite number"),
            ("reference rotation", lambda: setattr(camera.reference, "rotation", (0, inf, 0)),
             "rotation must be a finite number"),
            ("offset location", lambda: setattr(chunk.camera_offset, "location", (0, 0, nan)),
             "location must be a finite number"),
            ("offset rotation", lambda: setattr(chunk.camera_offset, "rotation", (-inf, 0, 0)),
             "rotation must be a finite number"),
            ("marker location", lambda: setattr(self.marker.reference, "location", (1, nan, 3)),
             "location must be a finite number"),
        ]
        before = self.state()
        for name, call, text in cases:
            with self.subTest(value=name):
                raises(self, ValueError, text, call)
        self.assertEqual(self.state(), before)
        # The largest finite values still go in.
        camera.transform = L.Matrix([[1, 0, 0, 1e308], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]])
        transform.translation = (1e308, 0, 0)
        self.assertEqual((camera.transform[0, 3], chunk.transform.translation[0]), (1e308, 1e308))

    def test_point_setters_refuse_what_the_reader_refuses_and_the_project_opens(self):
        nan, inf = float("nan"), float("inf")
        camera, marker = self.cameras[0], self.marker
        marker.projections[camera] = (3, 4)
        textured = products.mesh_chunk([(0, 0, 0), (1, 0, 0), (1, 1, 0)], [(0, 1, 2)],
                                       tex_vertices=[(0, 0), (1, 0), (1, 1)], tex_faces=[(0, 1, 2)])
        tie_chunk, first = products.cloud_scene()[:2]
        tex = textured.model.tex_vertices[1]
        tie = tie_chunk.point_cloud.projections[first][1]
        projection = marker.projections[camera]
        points = lambda: (tuple(marker.projections[camera].coord), tuple(tex.coord), tuple(tie.coord))
        floats = "%s must be a finite number within the float range"
        cases = [
            ("projection nan", lambda: marker.projections.__setitem__(camera, (nan, nan)), floats % "projection"),
            ("projection inf", lambda: marker.projections.__setitem__(camera, (inf, 1)), floats % "projection"),
            ("projection past float", lambda: marker.projections.__setitem__(camera, (1e39, 1)), floats % "projection"),
            ("projection coord", lambda: setattr(projection, "coord", (1e309, 2)), floats % "coord"),
            ("texture vertex", lambda: setattr(tex, "coord", (nan, nan)), floats % "coord"),
            ("tie point projection", lambda: setattr(tie, "coord", (0, -inf)), floats % "coord"),
        ]
        before = points()
        for name, call, text in cases:
            with self.subTest(value=name):
                raises(self, ValueError, text, call)
                self.assertEqual(points(), before)
        # The largest float still goes in, and the project saved with it opens.
        marker.projections[camera] = (3.4028234663852886e38, 1)
        for name in ("points.lkz", "points.lkx"):
            path = os.path.join(self.folder.name, name)
            with self.subTest(path=name), contextlib.redirect_stdout(io.StringIO()):
                self.assertIs(self.doc.save(path), True)
                back = Document()
                self.assertIs(back.open(path), True)
                self.assertEqual(tuple(back.chunk.markers[0].projections[back.chunk.cameras[0]].coord),
                                 (3.4028234663852886e38, 1))

    def test_text_setters_refuse_what_no_project_file_keeps(self):
        chunk, camera, marker = self.chunk, self.cameras[0], self.marker
        sensor, group, bar = chunk.sensors[0], chunk.addCameraGroup(), chunk.addScalebar(marker, chunk.addMarker())
        photo = Lumakorde.Photo()
        texts = lambda: (chunk.label, camera.label, marker.label, sensor.label, group.label, bar.label, photo.path,
                         sorted(self.doc.meta.items()))
        cases = [(item, name) for item in (chunk, camera, marker, sensor, group, bar) for name in ("label",)]
        before = texts()
        for item, name in cases + [(photo, "path")]:
            for bad in ("a\x01b", "\x00", "x\x1f"):
                with self.subTest(item=type(item).__name__, text=bad):
                    raises(self, ValueError, "%s holds the control character U+%04X, which a project file cannot "
                           "keep" % (name, ord(bad.strip("abx") or bad)), setattr, item, name, bad)
        raises(self, ValueError, "value holds the control character U+0002, which a project file cannot keep",
               self.doc.meta.__setitem__, "Info/Note", "\x02")
        raises(self, ValueError, "key holds the control character U+001B, which a project file cannot keep",
               self.doc.meta.__setitem__, "Info/\x1b", "v")
        raises(self, ValueError, "key is empty, which a project file cannot keep", self.doc.meta.__setitem__, "", "y")
        self.assertEqual(texts(), before)
        # Tab, line feed and carriage return are kept, and so is what the files escape.
        for name in ("kept.lkz", "kept.lkx"):
            camera.label, self.doc.meta["Info/Note"] = "a\tb\r\nc", "<&>\x7f"
            path = os.path.join(self.folder.name, name)
            with self.subTest(path=name), contextlib.redirect_stdout(io.StringIO()):
                self.assertIs(self.doc.save(path), True)
                back = Document()
                self.assertIs(back.open(path), True)
                labels = {c.key: c.label for c in back.chunk.cameras}
                self.assertEqual((labels[camera.key], back.meta["Info/Note"]), ("a\tb\r\nc", "<&>\x7f"))

    def test_update_transform_from_coincident_references_is_refused(self):
        chunk = self.chunk
        for camera, (x, y) in zip(self.cameras, [(10, 0), (-10, 0), (0, 10)]):
            camera.reference.location = (x, y, 0)
        chunk.updateTransform()
        fitted = self.state()
        for camera in self.cameras:
            camera.reference.location = (5, 5, 5)
        raises(self, ValueError, "chunk 'Chunk 1': the reference locations in use all coincide and give no scale",
               chunk.updateTransform)
        self.assertEqual(self.state()[:4], fitted[:4])
        # One location apart is enough.
        self.cameras[2].reference.location = (5, 6, 5)
        chunk.updateTransform()
        self.assertGreater(chunk.transform.scale, 0)

    def test_update_transform_that_overflows_keeps_the_transform(self):
        chunk = self.chunk
        for scale in (10, 1e200):
            for camera, (x, y) in zip(self.cameras, [(scale, 0), (-scale, 0), (0, scale)]):
                camera.reference.location = (x, y, 0)
            if scale == 10:
                chunk.updateTransform()
                self.assertAlmostEqual(chunk.transform.scale, 3.125)
                fitted = self.state()
                continue
            raises(self, ValueError, "chunk 'Chunk 1': the reference data give a transform that is not finite",
                   chunk.updateTransform)
            self.assertEqual(self.state()[:4], fitted[:4])
        # What was kept saves and opens again.
        path = os.path.join(self.folder.name, "kept.lkz")
        with contextlib.redirect_stdout(io.StringIO()):
            self.assertIs(self.doc.save(path), True)
            reopened = Document()
            self.assertIs(reopened.open(path), True)
        self.assertEqual(len(reopened.chunk.cameras), 3)
        self.assertAlmostEqual(reopened.chunk.transform.scale, 3.125)


    def test_no_save_writes_a_transform_that_is_not_finite(self):
        target = os.path.join(self.folder.name, "project.lkz")
        with contextlib.redirect_stdout(io.StringIO()):
            self.assertIs(self.doc.save(target), True)
        with open(target, "rb") as saved:
            kept = saved.read()
        projects.leave_non_finite(self.cameras[1])
        for name in ("project.lkz", "project.lkx", "new.lkz"):
            path = os.path.join(self.folder.name, name)
            with self.subTest(path=name):
                raises(self, ValueError, "can't save %s: camera 'IMG_1' of chunk 'Chunk 1' has a transform that is "
                       "not finite" % path, self.doc.save, path)
        self.assertEqual(project_files(self.folder.name), ["project.lkz"])
        with open(target, "rb") as saved:
            self.assertEqual(saved.read(), kept)
        # Unaligned, the camera saves again.
        self.cameras[1].transform = None
        with contextlib.redirect_stdout(io.StringIO()):
            self.assertIs(self.doc.save(target), True)
            reopened = Document()
            self.assertIs(reopened.open(target), True)
        self.assertEqual([c.transform is None for c in reopened.chunk.cameras], [False, True, False])


class ScriptReadsWhatReopensTest(unittest.TestCase):
    """What a script reads after setting a value is what a reopened project gives."""

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def test_a_new_sensor_size_resizes_its_calibrations_as_the_reader_does(self):
        def read(sensor):
            return [(c.width, c.height, c.cx, c.fx) for c in (sensor.user_calib, sensor.calibration)]

        for name in ("size.lkz", "size.lkx"):
            with self.subTest(layout=name):
                doc = labelled_document("A")
                sensor = doc.chunk.addSensor()
                sensor.width, sensor.height = 1600, 1200
                calibration = sensor.calibration
                calibration.fx, calibration.cx = 1000, 12.5
                sensor.user_calib = sensor.calibration = calibration
                sensor.width, sensor.height = 800, 600
                self.assertEqual(read(sensor), [(800, 600, 12.5, 1000)] * 2)
                path = os.path.join(self.folder.name, name)
                with contextlib.redirect_stdout(io.StringIO()):
                    self.assertIs(doc.save(path), True)
                    back = Document()
                    self.assertIs(back.open(path), True)
                self.assertEqual(read(back.chunk.sensors[0]), read(sensor))

    def test_none_removes_an_optional_value_and_the_reopened_project_has_none(self):
        image = os.path.join(self.folder.name, "mask.png")
        Lumakorde.Image.fromstring(bytes(255 * (x > 7) for y in range(12) for x in range(16)), 16, 12, "L").save(image)

        def loaded(kind):
            item = kind()
            item.load(image)
            return item

        def items(doc):
            chunk = doc.chunk
            camera, marker, bar = chunk.cameras[0], chunk.markers[0], chunk.scalebars[0]
            return {"mask": (camera, "mask"), "thumbnail": (camera, "thumbnail"), "group": (camera, "group"),
                    "camera transform": (camera, "transform"),
                    "camera location": (camera.reference, "location"),
                    "camera rotation": (camera.reference, "rotation"),
                    "marker location": (marker.reference, "location"),
                    "scale bar distance": (bar.reference, "distance"),
                    "model": (chunk, "model")}

        def build():
            doc = labelled_document("A")
            chunk = doc.chunk
            chunk.model = products.mesh_chunk([(0, 0, 0), (1, 0, 0), (1, 1, 0)], [(0, 1, 2)]).model.copy()
            camera = chunk.addCamera()
            camera.sensor = chunk.addSensor()
            camera.group = chunk.addCameraGroup()
            camera.mask, camera.thumbnail = loaded(Lumakorde.Mask), loaded(Lumakorde.Thumbnail)
            camera.transform = Lumakorde.Matrix([[1, 0, 0, 1], [0, 1, 0, 2], [0, 0, 1, 3], [0, 0, 0, 1]])
            camera.reference.location, camera.reference.rotation = (1, 2, 3), (0, 90, 0)
            first, second = chunk.addMarker(), chunk.addMarker()
            first.reference.location = (4, 5, 6)
            chunk.addScalebar(first, second).reference.distance = 2.5
            chunk.camera_offset.location = (0.1, 0.2, 0.3)
            return doc

        for layout in (".lkz", ".lkx"):
            for name in items(build()):
                with self.subTest(layout=layout, value=name):
                    path = os.path.join(self.folder.name, name.replace(" ", "_") + layout, "p" + layout)
                    os.makedirs(os.path.dirname(path))
                    doc = Document()
                    with contextlib.redirect_stdout(io.StringIO()):
                        self.assertIs(build().save(path), True)
                        self.assertIs(doc.open(path), True)
                    owner, attribute = items(doc)[name]
                    self.assertIsNotNone(getattr(owner, attribute))
                    setattr(owner, attribute, None)
                    self.assertIsNone(getattr(owner, attribute))
                    back = Document()
                    with contextlib.redirect_stdout(io.StringIO()):
                        self.assertIs(doc.save(), True)
                        self.assertIs(back.open(path), True)
                    owner, attribute = items(back)[name]
                    self.assertIsNone(getattr(owner, attribute))
                    # The rest stays as it was.
                    self.assertEqual([n for n, (o, a) in items(back).items() if getattr(o, a) is None], [name])
            # The files keep a camera offset as both parts: a part removed reads as zeros
            # while the other holds more, and the offset goes with the last.
            with self.subTest(layout=layout, value="camera offset"):
                path = os.path.join(self.folder.name, "offset" + layout, "p" + layout)
                os.makedirs(os.path.dirname(path))
                doc = build()
                offset = doc.chunk.camera_offset
                offset.rotation = (0, 90, 0)
                offset.location = None
                self.assertEqual((tuple(offset.location), tuple(offset.rotation)), ((0, 0, 0), (0, 90, 0)))
                for removed in ((), ("rotation",)):
                    for attribute in removed:
                        setattr(offset, attribute, None)
                        self.assertEqual((offset.location, offset.rotation), (None, None))
                    back = Document()
                    with contextlib.redirect_stdout(io.StringIO()):
                        self.assertIs(doc.save(path), True)
                        self.assertIs(back.open(path), True)
                    reopened = back.chunk.camera_offset
                    self.assertEqual([None if v is None else tuple(v) for v in (reopened.location, reopened.rotation)],
                                     [None if v is None else tuple(v) for v in (offset.location, offset.rotation)])

    def test_a_missing_tie_point_key_is_named(self):
        chunk, first, second, group = products.cloud_scene()
        second.label = ""
        with self.assertRaises(KeyError) as caught:
            chunk.point_cloud.projections[second]
        self.assertIs(caught.exception.args[0], second)
        self.assertEqual(caught.exception.args[1], "camera '' (key %d) has no tie point projections" % second.key)

    def test_an_orthomosaic_of_a_chunk_without_a_scale_says_so(self):
        chunk = products.mesh_chunk([(0, 0, 0), (1, 0, 0), (1, 1, 0)], [(0, 1, 2)])
        chunk.crs = Lumakorde.CoordinateSystem("EPSG::4326")
        chunk.transform.scale = None
        for call in (lambda: chunk.exportOrthophoto(os.path.join(self.folder.name, "o.tif")),
                     lambda: chunk.exportOrthophoto(os.path.join(self.folder.name, "o.kmz"), "kmz", dx=1, dy=1),
                     lambda: chunk.exportDem(os.path.join(self.folder.name, "d.tif"), dx=1, dy=1)):
            output = io.StringIO()
            with contextlib.redirect_stdout(output):
                self.assertIs(call(), False)
            self.assertEqual(output.getvalue(), "the chunk has no scale: reference it, or give a planar projection\n")
        self.assertEqual(os.listdir(self.folder.name), [])


# Run by a child python3: a grid mesh of N x N vertices decimated to 100 faces, then the outcome on
# one line; a second run shows that the step is heard no longer and runs to its end.
INTERRUPTED_CHILD = """
import sys
import Lumakorde
import lumak_products as products
n = int(sys.argv[1])
vertices = [(x, y, ((7 * x + 13 * y) % 5) * 0.1) for y in range(n) for x in range(n)]
faces = [f for y in range(n - 1) for x in range(n - 1)
         for f in ((y * n + x, y * n + x + 1, y * n + x + n), (y * n + x + 1, y * n + x + n + 1, y * n + x + n))]
chunk = products.mesh_chunk(vertices, faces)
try:
    outcome = "returned %s" % chunk.decimateModel(face_count=100)
except KeyboardInterrupt as error:
    outcome = "interrupted %r" % str(error)
print("|%s|%d|" % (outcome, len(chunk.model.faces)), flush=True)
print("|again %s|%d|" % (chunk.decimateModel(face_count=100), len(chunk.model.faces)), flush=True)
"""


class InterruptTest(unittest.TestCase):
    """Ctrl+C cancels a running step as the window's Cancel does."""

    def test_sigint_cancels_the_running_step_and_keeps_the_model(self):
        import select
        import subprocess
        import sys
        import time
        n = 400
        faces = 2 * (n - 1) ** 2
        with subprocess.Popen([sys.executable, "-c", INTERRUPTED_CHILD, str(n)], stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT) as child:
            try:
                # The step prints its first line and flushes it once it has begun: the signal
                # comes while it runs.
                begun = b"decimating mesh (%d -> 100)... " % faces
                seen = b""
                deadline = time.monotonic() + 120
                while begun not in seen and time.monotonic() < deadline:
                    if select.select([child.stdout], [], [], 1)[0]:
                        chunk = os.read(child.stdout.fileno(), 4096)
                        if not chunk:
                            break
                        seen += chunk
                self.assertIn(begun, seen)
                child.send_signal(signal.SIGINT)
                rest, _ = child.communicate(timeout=120)
            finally:
                if child.poll() is None:
                    child.kill()
        output = (seen + rest).decode()
        self.assertIn("|interrupted 'aborted by user'|%d|" % faces, output)
        self.assertRegex(output, r"\|again True\|(\d\d?|100)\|")
        self.assertEqual(child.returncode, 0, output)


class ChunkTest(unittest.TestCase):
    def setUp(self):
        self.doc = labelled_document("Chunk 1")
        self.chunk = self.doc.chunk

    def test_values(self):
        chunk = self.chunk
        self.assertEqual((repr(chunk), chunk.enabled, chunk.selected, chunk.master_channel),
                         ("<Chunk 'Chunk 1'>", True, False, -1))
        chunk.label, chunk.enabled, chunk.selected, chunk.master_channel = "Élan", 0, 1, 2
        self.assertEqual((str(chunk), chunk.enabled, chunk.selected, chunk.master_channel),
                         ("<Chunk 'Élan'>", False, True, 2))
        cases = [("label", 5, "expected string value"), ("enabled", "x", "boolean value expected"),
                 ("selected", None, "boolean value expected"), ("master_channel", "1", "integer value expected"),
                 ("frame", 1.5, "integer value expected"), ("region", None, "expected Region object"),
                 ("crs", "EPSG::4326", "expected CoordinateSystem object"),
                 ("transform", 5, "expected ChunkTransform object")]
        for name, value, text in cases:
            with self.subTest(name=name):
                raises(self, TypeError, text, setattr, chunk, name, value)
        self.assertEqual((chunk.label, chunk.master_channel), ("Élan", 2))
        chunk.meta["Info/Note"] = "n"
        self.assertEqual(self.doc.chunk.meta["Info/Note"], "n")

    def test_frames(self):
        chunk = self.chunk
        self.assertIsInstance(chunk.frame, Chunk)
        second = chunk.addFrame()
        self.assertEqual((second, len(chunk.frames)), (chunk, 2))
        second.addCamera()
        self.assertEqual([len(f.cameras) for f in chunk.frames], [1, 1])
        chunk.frame = 1
        self.assertEqual(len(self.doc.chunk.cameras), 1)
        for index in (2, 5, -1):
            with self.subTest(index=index):
                raises(self, IndexError, "frame index out of range", setattr, chunk, "frame", index)
        self.assertIsInstance(chunk.frame, Chunk)

    def test_region_is_a_copy(self):
        region = self.chunk.region
        region.size = (4, 5, 6)
        self.assertEqual(list(self.chunk.region.size), [0, 0, 0])
        self.chunk.region = region
        self.assertEqual(list(self.chunk.region.size), [4, 5, 6])

    def test_coordinate_system(self):
        self.assertIsNone(self.chunk.crs)
        self.chunk.crs = Lumakorde.CoordinateSystem("EPSG::4326")
        self.assertEqual(self.chunk.crs.authority, "EPSG::4326")
        self.chunk.crs = None
        self.assertIsNone(self.chunk.crs)

    def test_transform_from_another_chunk(self):
        other = Chunk()
        other.transform.scale = 2.0
        self.chunk.transform = other.transform
        self.assertEqual(self.chunk.transform.scale, 2.0)
        other.transform.scale = 3.0
        self.assertEqual(self.chunk.transform.scale, 2.0)
        self.chunk.transform = None
        self.assertIsNone(self.chunk.transform.scale)

    def test_add_methods_return_live_items(self):
        chunk = self.chunk
        sensor, group, camera, marker = chunk.addSensor(), chunk.addCameraGroup(), chunk.addCamera(), chunk.addMarker()
        self.assertEqual((chunk.sensors, chunk.camera_groups, chunk.cameras, chunk.markers),
                         ([sensor], [group], [camera], [marker]))
        camera.label = "live"
        self.assertEqual(chunk.cameras[0].label, "live")

    def test_scale_bars(self):
        chunk = self.chunk
        m1, m2 = chunk.addMarker(), chunk.addMarker()
        c1 = chunk.addCamera()
        self.assertEqual(chunk.addScalebar(m1, m2), chunk.scalebars[0])
        for ends in ((m1, m1), (m1, c1)):
            with self.subTest(ends=ends):
                raises(self, ValueError, "expected a pair of Marker or Camera objects", chunk.addScalebar, *ends)
        raises(self, ValueError, "sequence element is not a Camera or Marker object", chunk.addScalebar, m1, 5)
        self.assertEqual(len(chunk.scalebars), 1)

    def test_remove_cameras_takes_their_scale_bars(self):
        chunk = self.chunk
        c1, c2, _ = chunk.addCamera(), chunk.addCamera(), chunk.addCamera()
        m1, m2 = chunk.addMarker(), chunk.addMarker()
        chunk.addScalebar(c1, c2)
        chunk.addScalebar(m1, m2)
        other = Chunk()
        foreign = other.addCamera()
        # A camera of another chunk is refused, alone or in a list, before anything is removed.
        raises(self, ValueError, "camera '' is not in chunk 'Chunk 1'", chunk.remove, foreign)
        raises(self, ValueError, "camera '' is not in chunk 'Chunk 1'", chunk.remove, [c1, foreign])
        raises(self, ValueError, "sequence element is not a Frame, Sensor, Camera, Marker or Scalebar object",
               chunk.remove, [c1, 5])
        raises(self, ValueError, "item is not a Frame, Sensor, CameraGroup, Camera, Marker or Scalebar object",
               chunk.remove, 5)
        self.assertEqual((len(chunk.cameras), len(chunk.scalebars), len(other.cameras)), (3, 2, 1))
        self.assertIs(chunk.remove(chunk.cameras), True)
        self.assertEqual((chunk.cameras, len(chunk.scalebars), len(chunk.markers)), ([], 1, 2))
        self.assertIs(chunk.remove(items=[chunk.addSensor(), chunk.addCameraGroup(), m1]), True)
        self.assertEqual((chunk.sensors, chunk.camera_groups, chunk.markers, chunk.scalebars), ([], [], [m2], []))

    def test_remove_frames(self):
        chunk = self.chunk
        second = chunk.addFrame()
        chunk.frame = 1
        self.assertIs(chunk.remove([second]), True)
        self.assertEqual(len(chunk.frames), 1)
        self.assertIsInstance(chunk.frame, Chunk)

    def test_copy(self):
        chunk = self.chunk
        chunk.addCamera().label = "kept"
        chunk.addFrame()
        whole = chunk.copy()
        self.assertEqual((whole.key, whole.label, len(whole.frames), [c.label for c in whole.cameras]),
                         (-1, "Chunk 1", 2, ["kept"]))
        self.assertNotEqual(whole, chunk)
        first = chunk.copy(frames=chunk.frames[:1])
        self.assertEqual(len(first.frames), 1)
        empty = chunk.copy([])  # a new frame: the chunk's cameras, no products
        self.assertEqual((len(empty.frames), empty.point_cloud, [c.label for c in empty.cameras]), (1, None, ["kept"]))
        raises(self, TypeError, "frames should be a list of Frame objects", chunk.copy, [5])
        self.assertEqual(self.doc.addChunk(empty), empty)


# Run by a child python3: the surface and the ground classifier, whose loops start threads, then a
# fork. One child exits at once, the other runs both steps again; each ends with sys.exit(3), which
# runs every exit handler of the process. Prints what the steps gave and how each child ended.
FORKING_AFTER_STEPS = r"""
import os, select, sys
import Lumakorde as L
import lumak_testing as testing

def steps():
    chunk = testing.dense_chunk()
    region = chunk.region
    region.center, region.size = L.Vector([6.5, 6.5, -1]), L.Vector([15, 15, 15])
    chunk.region = region
    chunk.buildModel(source=L.DensePoints, face_count=1000)
    return chunk.dense_cloud.classifyGroundPoints()

print("|steps|%s|%d|" % (steps(), len(os.listdir("/proc/self/task"))), flush=True)
for child_steps in (False, True):
    reader, writer = os.pipe()
    child = os.fork()
    if child == 0:
        os.close(reader)
        sys.exit(3 if not child_steps or steps() else 4)
    os.close(writer)
    # The pipe closes as the child's process ends, after its exit handlers.
    ended = bool(select.select([reader], [], [], 300)[0]) and not os.read(reader, 1)
    os.close(reader)
    if not ended:
        os.kill(child, 9)
    code = os.waitstatus_to_exitcode(os.waitpid(child, 0)[1])
    print("|child|%s|%s|%d|" % (child_steps, "ended" if ended else "still running 300 s after its fork", code),
          flush=True)
"""

# A second thread forks after a step ran on the main one; the child, whose only thread that one is,
# runs a step and exits with its code.
FORKING_FROM_A_THREAD = FORKING_AFTER_STEPS.split("print(")[0] + r"""
import threading
print("|steps|%s|" % steps(), flush=True)
result = []

def fork_and_wait():
    child = os.fork()
    if child == 0:
        try:
            code = 3 if steps() else 4
        except RuntimeError as error:
            print("|refused|%s|" % error, flush=True)
            code = 5
        os._exit(code)
    result.append(os.waitstatus_to_exitcode(os.waitpid(child, 0)[1]))

thread = threading.Thread(target=fork_and_wait)
thread.start()
thread.join()
print("|child|%d|" % result[0], flush=True)
"""


class ForkedChildTest(unittest.TestCase):
    """A child made by os.fork() after steps ran in its parent runs steps of its own and exits."""

    def test_a_child_forked_after_parallel_steps_exits_with_its_code(self):
        import subprocess
        try:
            out = subprocess.run([sys.executable, "-s", "-c", FORKING_AFTER_STEPS], capture_output=True, text=True,
                                 timeout=900)
        except subprocess.TimeoutExpired:
            self.fail("the forking script did not end within 900 s")
        lines = [line.split("|")[1:-1] for line in out.stdout.splitlines() if line.startswith("|")]
        self.assertEqual(len(lines), 3, out.stdout[-3000:] + out.stderr[-3000:])
        self.assertEqual(lines[0][:2], ["steps", "True"])
        self.assertGreater(int(lines[0][2]), 1, "the steps ran on the calling thread alone")
        self.assertEqual(lines[1:], [["child", "False", "ended", "3"], ["child", "True", "ended", "3"]],
                         out.stderr[-3000:])

    def test_a_child_forked_from_a_second_thread_runs_steps(self):
        import subprocess
        try:
            out = subprocess.run([sys.executable, "-s", "-W", "ignore::DeprecationWarning", "-c",
                                  FORKING_FROM_A_THREAD], capture_output=True, text=True, timeout=900)
        except subprocess.TimeoutExpired:
            self.fail("the script forking from a second thread did not end within 900 s")
        lines = [line.split("|")[1:-1] for line in out.stdout.splitlines() if line.startswith("|")]
        self.assertEqual(lines, [["steps", "True"], ["child", "3"]], out.stdout[-3000:] + out.stderr[-3000:])


if __name__ == "__main__":
    unittest.main()
