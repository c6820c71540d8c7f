"""Seeded random sequences of the module's actions on a small synthetic project, with saves in both
layouts, reopens, a second document on the same file, copies and moves of the folder and saves
made to fail. After every save that returned True the document reads, value by value, as a fresh
open of its file; after every save that returned False the project's files are as they were. A
difference is shrunk to its shortest sequence and printed.

LUMAK_SEQUENCES sets the number of sequences (CI runs a bounded set), LUMAK_SEQUENCE_SEED the first
seed, LUMAK_SEQUENCE_STEPS the steps of each."""

import ast
import contextlib
import gc
import hashlib
import io
import os
import random
import resource
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import Lumakorde
import lumak_products as products
import lumak_projects as projects

L = Lumakorde
Document = L.Document

SEQUENCES = int(os.environ.get("LUMAK_SEQUENCES", "12"))
FIRST_SEED = int(os.environ.get("LUMAK_SEQUENCE_SEED", "1"))
STEPS = int(os.environ.get("LUMAK_SEQUENCE_STEPS", "40"))

# ---- what a script can read of a document ----


def numbers(value):
    return None if value is None else tuple(float(x) for x in value)


def calibration_values(c):
    if c is None:
        return None
    return (str(c.type), c.width, c.height, c.fx, c.fy, c.cx, c.cy, c.k1, c.k2, c.k3, c.k4, c.p1, c.p2, c.skew)


def meta_values(meta):
    return sorted(meta.items()) if meta is not None else None


def key(item):
    return None if item is None else item.key


def model_values(model):
    if model is None:
        return None
    # Texture coordinates by face corner: the file keeps one pair per corner, and the order of the
    # shared list they come back in is the reader's.
    tex = model.tex_vertices
    return (tuple(tuple(v.coord) for v in model.vertices), tuple(tuple(f.vertices) for f in model.faces),
            tuple(None if f.tex_vertices is None else tuple(tuple(tex[i].coord) for i in f.tex_vertices)
                  for f in model.faces),
            meta_values(model.meta))


def cloud_values(cloud, cameras):
    # A cloud without tracks is saved in an archive as none, by its format.
    if cloud is None or len(cloud.tracks) == 0:
        return None
    projections = []
    for camera in cameras:
        if camera in cloud.projections:
            projections.append((camera.key, tuple((tuple(p.coord), p.track_id) for p in cloud.projections[camera])))
    # The points file keeps the valid points alone, by its format.
    return (tuple((tuple(p.coord), p.track_id) for p in cloud.points if p.valid),
            tuple(tuple(t.color) for t in cloud.tracks), tuple(projections))


def chunk_values(chunk):
    transform = chunk.transform
    rotation = transform.rotation
    cameras = sorted(chunk.cameras, key=lambda c: c.key)
    groups = list(chunk.camera_groups)  # groups have no key: a camera names its group by place
    return (
        chunk.key, chunk.label, chunk.enabled, meta_values(chunk.meta), len(chunk.frames),
        numbers(transform.translation), transform.scale,
        None if rotation is None else tuple(rotation[r, c] for r in range(3) for c in range(3)),
        (chunk.accuracy_cameras, chunk.accuracy_markers, chunk.accuracy_projections, chunk.accuracy_tiepoints),
        numbers(chunk.camera_offset.location), numbers(chunk.camera_offset.rotation),
        tuple((s.key, s.label, str(s.type), s.width, s.height, s.pixel_width, s.pixel_height, s.focal_length,
               s.fixed, calibration_values(s.user_calib), calibration_values(s.calibration))
              for s in sorted(chunk.sensors, key=lambda s: s.key)),
        tuple((g.label, str(g.type)) for g in groups),
        tuple((c.key, c.label, c.enabled, key(c.sensor), None if c.group is None else groups.index(c.group),
               None if c.transform is None else tuple(c.transform),
               numbers(c.reference.location), numbers(c.reference.rotation), c.reference.enabled,
               c.photo.path if c.photo else None, c.mask is not None, meta_values(c.meta)) for c in cameras),
        tuple((m.key, m.label, numbers(m.reference.location), m.reference.enabled, meta_values(m.meta),
               tuple((k.key, tuple(p.coord), p.pinned) for k, p in sorted(m.projections.items(),
                                                                         key=lambda item: item[0].key)))
              for m in sorted(chunk.markers, key=lambda m: m.key)),
        tuple((b.key, b.label, key(b.point0), key(b.point1), b.reference.distance)
              for b in sorted(chunk.scalebars, key=lambda b: b.key)),
        model_values(chunk.model),
        cloud_values(chunk.point_cloud, cameras),
    )


def document_values(doc):
    active = doc.chunk
    return (meta_values(doc.meta), tuple(chunk_values(c) for c in doc.chunks),
            None if active is None else active.key)


def difference(saved, reopened, where="document"):
    """Where two values first differ, and how."""
    if isinstance(saved, tuple) and isinstance(reopened, tuple) and len(saved) == len(reopened):
        for i, (a, b) in enumerate(zip(saved, reopened)):
            if a != b:
                return difference(a, b, "%s[%d]" % (where, i))
    return "%s: %.200r saved, %.200r reopened" % (where, saved, reopened)


def folder_digest(folder):
    """Every file under folder with its bytes' digest, and the folders, by relative name."""
    found = []
    for root, dirs, files in os.walk(folder):
        for name in dirs:
            found.append((os.path.relpath(os.path.join(root, name), folder), "folder"))
        for name in files:
            path = os.path.join(root, name)
            with open(path, "rb") as data:
                found.append((os.path.relpath(path, folder), hashlib.sha256(data.read()).hexdigest()))
    return sorted(found)


def quiet(call, *args):
    with contextlib.redirect_stdout(io.StringIO()):
        return projects.native_output(lambda: call(*args))[0]


# ---- the project and the state of a sequence ----

GRID = 5


def grid_mesh():
    vertices = [(x, y, ((x * 7 + y * 3) % 4) * 0.25) for y in range(GRID) for x in range(GRID)]
    faces = [f for y in range(GRID - 1) for x in range(GRID - 1)
             for f in ((y * GRID + x, y * GRID + x + 1, y * GRID + x + GRID),
                       (y * GRID + x + 1, y * GRID + x + GRID + 1, y * GRID + x + GRID))]
    tex = [(x / (GRID - 1), y / (GRID - 1)) for y in range(GRID) for x in range(GRID)]
    return vertices, faces, tex


class Run:
    """One sequence: the documents, the project's path and what happened."""

    def __init__(self, folder, rng, layout):
        self.folder, self.rng, self.layout = folder, rng, layout
        self.counter = 0
        self.photos = []
        for i in range(3):
            path = os.path.join(folder, "photos", "photo%d.png" % i)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            pixels = bytes((x * 9 + y * 5 + i * 60) % 256 for y in range(12) for x in range(16) for _ in range(3))
            L.Image.fromstring(pixels, 16, 12, "RGB").save(path)
            self.photos.append(path)
        self.mask_path = os.path.join(folder, "photos", "mask.png")
        L.Image.fromstring(bytes(255 * (x > 7) for y in range(12) for x in range(16)), 16, 12, "L").save(
            self.mask_path)
        vertices, faces, tex = grid_mesh()
        self.model_file = os.path.join(folder, "photos", "grid.ply")
        self.doc = self.build(vertices, faces, tex)
        self.path = self.fresh_path(layout)
        self.failures = []  # (step, text)
        self.saved = self.refused = 0

    def build(self, vertices, faces, tex):
        doc = Document()
        made = products.mesh_chunk(vertices, faces, tex_vertices=tex, tex_faces=faces)
        quiet(made.exportModel, self.model_file)
        chunk = doc.addChunk(made.copy())
        chunk.label = "Chunk 1"
        sensor = chunk.addSensor()
        sensor.label, sensor.width, sensor.height = "S", 16, 12
        calibration = sensor.calibration
        calibration.fx = calibration.fy = 20
        calibration.cx, calibration.cy = 8, 6
        sensor.calibration = calibration
        group = chunk.addCameraGroup()
        group.label = "G"
        for i, photo_path in enumerate(self.photos):
            camera = chunk.addCamera()
            camera.label, camera.sensor = "IMG_%d" % i, sensor
            photo = L.Photo()
            photo.path = photo_path
            camera.photo = photo
            camera.transform = L.Matrix([[1, 0, 0, i], [0, -1, 0, 2], [0, 0, -1, 10], [0, 0, 0, 1]])
            camera.reference.location = (100 + i, 200, 50)
            if i == 1:
                camera.group = group
        first, second = chunk.addMarker(), chunk.addMarker()
        first.label, second.label = "M1", "M2"
        first.projections[chunk.cameras[0]] = (4, 5)
        second.projections[chunk.cameras[1]] = (7, 3)
        first.reference.location = (1, 2, 3)
        bar = chunk.addScalebar(first, second)
        bar.reference.distance = 2.5
        doc.meta["Info/Author"] = "tester"
        tied = products.cloud_scene()[0]
        doc.addChunk(tied.copy()).label = "Tie points"
        doc.chunk = doc.chunks[0]
        return doc

    def fresh_path(self, layout):
        self.counter += 1
        folder = os.path.join(self.folder, "p%d" % self.counter)
        os.makedirs(folder)
        return os.path.join(folder, "project" + layout)

    def pick(self, items):
        items = list(items)
        return self.rng.choice(items) if items else None

    def chunk(self):
        return self.pick(self.doc.chunks)


# ---- actions: each draws its targets from the run's generator ----


def text(run):
    return run.rng.choice(["", "a", "Ä/..", "label %d" % run.rng.randrange(100), "x" * 40, "tab\tline\n",
                           "bell\x07"])


def set_text(item, name, value):
    """A text setter; one that no project file keeps is refused and leaves the item as it was."""
    with contextlib.suppress(ValueError):
        setattr(item, name, value)


def edit_label(run):
    chunk = run.chunk()
    if chunk is None:
        return
    items = [chunk] + list(chunk.cameras) + list(chunk.markers) + list(chunk.sensors) + list(
        chunk.camera_groups) + list(chunk.scalebars)
    set_text(run.pick(items), "label", text(run))


def add_chunk(run):
    set_text(run.doc.addChunk(), "label", text(run))


def remove_chunk(run):
    if len(run.doc.chunks) > 1:
        run.doc.remove([run.pick(run.doc.chunks)])


def copy_chunk(run):
    chunk = run.chunk()
    if chunk is not None:
        run.doc.addChunk(chunk.copy())


def set_active_chunk(run):
    if run.doc.chunks:
        run.doc.chunk = run.pick(run.doc.chunks)


def add_frame(run):
    chunk = run.chunk()
    if chunk is not None:
        chunk.addFrame()


def remove_frame(run):
    chunk = run.chunk()
    if chunk is not None and len(chunk.frames) > 1:
        chunk.remove([run.pick(chunk.frames[1:])])


def add_photo_camera(run):
    chunk = run.chunk()
    if chunk is None:
        return
    camera = chunk.addCamera()
    set_text(camera, "label", text(run))
    if chunk.sensors:
        camera.sensor = run.pick(chunk.sensors)
    photo = L.Photo()
    photo.path = run.pick(run.photos)
    camera.photo = photo


def remove_camera(run):
    chunk = run.chunk()
    if chunk is not None and chunk.cameras:
        chunk.remove([run.pick(chunk.cameras)])


def add_sensor(run):
    chunk = run.chunk()
    if chunk is not None:
        sensor = chunk.addSensor()
        sensor.width, sensor.height = run.rng.choice([(16, 12), (640, 480)])


def remove_unused_sensor(run):
    chunk = run.chunk()
    if chunk is None:
        return
    used = {c.sensor.key for c in chunk.cameras if c.sensor is not None}
    unused = [s for s in chunk.sensors if s.key not in used]
    if unused:
        chunk.remove([run.pick(unused)])


def add_group(run):
    chunk = run.chunk()
    if chunk is not None:
        group = chunk.addCameraGroup()
        group.type = run.rng.choice([L.CameraGroup.Folder, L.CameraGroup.Station])


def remove_group(run):
    chunk = run.chunk()
    if chunk is not None and chunk.camera_groups:
        chunk.remove([run.pick(chunk.camera_groups)])


def set_camera_group(run):
    chunk = run.chunk()
    if chunk is not None and chunk.cameras:
        run.pick(chunk.cameras).group = run.pick(list(chunk.camera_groups) + [None])


def add_marker(run):
    chunk = run.chunk()
    if chunk is None:
        return
    marker = chunk.addMarker()
    set_text(marker, "label", text(run))
    if chunk.cameras:
        marker.projections[run.pick(chunk.cameras)] = (run.rng.uniform(0, 16), run.rng.uniform(0, 12))


def remove_marker(run):
    chunk = run.chunk()
    if chunk is not None and chunk.markers:
        chunk.remove([run.pick(chunk.markers)])


def edit_projection(run):
    chunk = run.chunk()
    if chunk is None or not chunk.markers or not chunk.cameras:
        return
    marker, camera = run.pick(chunk.markers), run.pick(chunk.cameras)
    choice = run.rng.randrange(4)
    if choice == 0:
        marker.projections[camera] = None
    elif choice == 1 and marker.projections[camera] is not None:
        marker.projections[camera].pinned = run.rng.random() < 0.5
    else:
        point = run.rng.choice([(run.rng.uniform(-5, 20), run.rng.uniform(-5, 20)), (float("nan"), 0), (1e39, 1)])
        with contextlib.suppress(ValueError):
            marker.projections[camera] = point


def add_scalebar(run):
    chunk = run.chunk()
    if chunk is not None and len(chunk.markers) >= 2:
        first, second = run.rng.sample(list(chunk.markers), 2)
        bar = chunk.addScalebar(first, second)
        bar.reference.distance = run.rng.choice([None, 1.5, 10.0])


def remove_scalebar(run):
    chunk = run.chunk()
    if chunk is not None and chunk.scalebars:
        chunk.remove([run.pick(chunk.scalebars)])


def edit_camera_transform(run):
    chunk = run.chunk()
    if chunk is None or not chunk.cameras:
        return
    camera = run.pick(chunk.cameras)
    if run.rng.random() < 0.3:
        camera.transform = None
    else:
        t = [run.rng.uniform(-10, 10) for _ in range(3)]
        camera.transform = L.Matrix([[0, -1, 0, t[0]], [1, 0, 0, t[1]], [0, 0, 1, t[2]], [0, 0, 0, 1]])


def edit_chunk_transform(run):
    chunk = run.chunk()
    if chunk is None:
        return
    transform = chunk.transform
    choice = run.rng.randrange(3)
    if choice == 0:
        transform.translation = run.rng.choice([None, (1, 2, 3), (-1e6, 0.5, 7)])
    elif choice == 1:
        transform.scale = run.rng.choice([None, 0.5, 3.25])
    else:
        transform.rotation = run.rng.choice([None, L.Matrix([[0, -1, 0], [1, 0, 0], [0, 0, 1]])])


def edit_calibration(run):
    chunk = run.chunk()
    if chunk is None or not chunk.sensors:
        return
    sensor = run.pick(chunk.sensors)
    choice = run.rng.randrange(5)
    if choice == 0:
        calibration = sensor.calibration
        calibration.k1, calibration.fx = run.rng.uniform(-0.1, 0.1), run.rng.uniform(10, 30)
        sensor.user_calib = calibration
    elif choice == 1:
        calibration = sensor.calibration
        calibration.cx = run.rng.uniform(0, 16)
        sensor.calibration = calibration
    elif choice == 2:
        sensor.fixed = not sensor.fixed
    elif choice == 3:
        sensor.width, sensor.height = run.rng.choice([(16, 12), (32, 24)])
    else:
        sensor.focal_length, sensor.pixel_size = run.rng.choice([(None, (0, 0)), (24.0, (0.01, 0.01))])


def edit_reference(run):
    chunk = run.chunk()
    if chunk is None:
        return
    choice = run.rng.randrange(5)
    location = run.rng.choice([None, (1.5, -2, 300), (1e300, 0, 0), (float("inf"), 0, 0)])
    with contextlib.suppress(ValueError):
        if choice == 0 and chunk.cameras:
            camera = run.pick(chunk.cameras)
            camera.reference.location = location
            camera.reference.enabled = run.rng.random() < 0.7
        elif choice == 1 and chunk.cameras:
            run.pick(chunk.cameras).reference.rotation = run.rng.choice([None, (10, 20, 30)])
        elif choice == 2 and chunk.markers:
            run.pick(chunk.markers).reference.location = location
        elif choice == 3:
            chunk.accuracy_cameras = run.rng.choice([0.5, 10, float("nan")])
        else:
            # One part alone, or both cleared: the files keep the offset as one record, so a part
            # cleared beside a set one reopens as zeros (left as the format has it).
            part = run.rng.choice(["location", "rotation", None])
            if part is None:
                chunk.camera_offset.location = chunk.camera_offset.rotation = None
            else:
                setattr(chunk.camera_offset, part, run.rng.choice([(1.5, -2, 3), (0, 0, 0.5), (float("inf"), 0, 0)]))


def edit_mask(run):
    chunk = run.chunk()
    if chunk is None or not chunk.cameras:
        return
    mask = L.Mask()
    mask.load(run.mask_path)
    run.pick(chunk.cameras).mask = mask


def remove_mask(run):
    chunk = run.chunk()
    if chunk is not None and chunk.cameras:
        run.pick(chunk.cameras).mask = None


def edit_metadata(run):
    chunk = run.chunk()
    owners = [run.doc.meta] + ([chunk.meta] + [c.meta for c in chunk.cameras] if chunk is not None else [])
    meta = run.pick(owners)
    name = run.rng.choice(["Info/Note", "Info/Other", "x"])
    if run.rng.random() < 0.25 and name in dict(meta.items()):
        del meta[name]
    else:
        with contextlib.suppress(ValueError):
            meta[name] = run.rng.choice(["v", "ä ö", "<&>", "", "nul\x00"])


def decimate(run):
    chunk = run.chunk()
    if chunk is not None and chunk.model is not None and len(chunk.model.faces) > 4:
        quiet(chunk.decimateModel, len(chunk.model.faces) // 2)


def smooth(run):
    chunk = run.chunk()
    if chunk is not None and chunk.model is not None:
        quiet(chunk.smoothModel, 1)


def import_model(run):
    chunk = run.chunk()
    if chunk is not None:
        quiet(chunk.importModel, run.model_file)


# ---- saves, reopens, copies; each checks what it must ----


def check_saved(run, doc, step):
    """doc just saved True: a fresh open of its file reads as doc."""
    run.saved += 1
    back = Document()
    if not quiet(back.open, doc.path):
        run.failures.append((step, "saved %s does not open" % doc.path))
        return
    saved, reopened = document_values(doc), document_values(back)
    if saved != reopened:
        run.failures.append((step, "reopened %s differs at %s" % (os.path.basename(doc.path),
                                                                  difference(saved, reopened))))


def save(run, step, call):
    """A save: True is checked against a fresh open; False against the files it must leave."""
    folder = os.path.dirname(run.doc.path) if run.doc.path else None
    before = folder_digest(folder) if folder else None
    if quiet(call):
        run.path = run.doc.path
        check_saved(run, run.doc, step)
        return
    run.refused += 1
    if folder and folder_digest(folder) != before:
        run.failures.append((step, "a failed save changed %s" % folder))


def save_in_place(run, step):
    save(run, step, run.doc.save)


def save_as(layout):
    def act(run, step):
        path = run.fresh_path(layout)
        if quiet(run.doc.save, path):
            run.path = path
            check_saved(run, run.doc, step)
            return
        run.refused += 1
        if os.listdir(os.path.dirname(path)):
            run.failures.append((step, "a failed save as left files"))
    return act


def reopen(run, step):
    doc = Document()
    if quiet(doc.open, run.path):
        run.doc = doc
    else:
        run.failures.append((step, "can't reopen %s" % run.path))


def second_document(run, step):
    """Another document edits the project's chunk labels and saves; this one goes on."""
    other = Document()
    if not quiet(other.open, run.path):
        run.failures.append((step, "a second document can't open %s" % run.path))
        return
    if other.chunks:
        other.chunks[0].label = "by another"
    folder = os.path.dirname(run.path)
    before = folder_digest(folder)
    if quiet(other.save):
        check_saved(run, other, step)
        return
    run.refused += 1
    if folder_digest(folder) != before:
        run.failures.append((step, "the second document's failed save changed the files"))


def second_document_edits_the_model(run, step):
    """Another document smooths the project's model (its mesh file alone changes) and saves."""
    other = Document()
    if not quiet(other.open, run.path):
        run.failures.append((step, "a second document can't open %s" % run.path))
        return
    models = [c for c in other.chunks if c.model is not None and len(c.model.faces) > 4]
    if not models:
        return
    quiet(models[0].smoothModel, 3)
    if quiet(other.save):
        check_saved(run, other, step)


def move_folder_keeping_the_document(run, step):
    """mv of the project's folder while the document goes on with the path it opened: its saves
    in place must fail; reopens go to the new place."""
    source = os.path.dirname(run.path)
    shutil.move(source, source + "m")
    run.path = os.path.join(source + "m", os.path.basename(run.path))


def copy_folder(run, step):
    """cp -r of the project's folder; the copy opens as the original."""
    source = os.path.dirname(run.path)
    target = os.path.dirname(run.fresh_path(run.layout))
    os.rmdir(target)
    shutil.copytree(source, target, symlinks=True)
    copied = Document()
    path = os.path.join(target, os.path.basename(run.path))
    if not quiet(copied.open, path):
        run.failures.append((step, "a copy of %s does not open" % run.path))
        return
    original = Document()
    if quiet(original.open, run.path) and document_values(copied) != document_values(original):
        run.failures.append((step, "a copy reads otherwise"))
    run.doc, run.path = copied, path


def take_from_a_copy_then_change_it(run, step, take):
    """What take takes from a document on a copy of the project, then the copy's folder deleted,
    moved, or saved over by that document: this document's later saves must not depend on it."""
    source = os.path.dirname(run.path)
    target = os.path.dirname(run.fresh_path(run.layout))
    os.rmdir(target)
    shutil.copytree(source, target, symlinks=True)
    other = Document()
    if not quiet(other.open, os.path.join(target, os.path.basename(run.path))):
        run.failures.append((step, "a copy of %s does not open" % run.path))
        return
    take(other)
    change = run.rng.choice(["delete", "move", "save over"])
    if change == "delete":
        shutil.rmtree(target)
    elif change == "move":
        shutil.move(target, target + "m")
    else:
        for chunk in other.chunks:
            chunk.label = "saved over"
            if chunk.model is not None and len(chunk.model.faces) > 4:
                quiet(chunk.smoothModel, 2)
        quiet(other.save)


def append_then_change_the_source(run, step):
    """A copy of the project appended, then changed (take_from_a_copy_then_change_it)."""
    take_from_a_copy_then_change_it(run, step, lambda other: quiet(run.doc.append, other))


def add_chunk_copy_then_change_the_source(run, step):
    """A copy of one chunk of a copy of the project added, as doc.addChunk(other.chunk.copy())
    does, then the source changed (take_from_a_copy_then_change_it)."""
    def take(other):
        if other.chunks:
            quiet(run.doc.addChunk, run.pick(other.chunks).copy())
    take_from_a_copy_then_change_it(run, step, take)


def save_chunk_copies(run, step):
    """Copies of the chunks saved as a project of their own, as the window's Save Chunks does; the
    document goes on with its own."""
    part = Document()
    quiet(part.append, run.doc)
    path = run.fresh_path(run.rng.choice([".lkz", ".lkx"]))
    if quiet(part.save, path):
        check_saved(run, part, step)
        return
    run.refused += 1
    if os.listdir(os.path.dirname(path)):
        run.failures.append((step, "a failed save of chunk copies left files"))


def move_folder(run, step):
    """mv of the project's folder, then the project opened from its new place."""
    source = os.path.dirname(run.path)
    target = source + "m"
    shutil.move(source, target)
    run.path = os.path.join(target, os.path.basename(run.path))
    reopen(run, step)


def failed_save_size_limit(run, step):
    """A size limit fails the write on the way, for every user (permissions do not bind root)."""
    run.doc.meta["Info/Note"] = os.urandom(60000).hex()
    previous = resource.getrlimit(resource.RLIMIT_FSIZE)
    handler = signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (32768, previous[1]))
    try:
        save(run, step, run.doc.save)
    finally:
        resource.setrlimit(resource.RLIMIT_FSIZE, previous)
        signal.signal(signal.SIGXFSZ, handler)
    del run.doc.meta["Info/Note"]


def folders_below(folder):
    """The folder and every folder below it, each once, top-down (symbolic links not followed)."""
    return [root for root, _, _ in os.walk(folder)]


@contextlib.contextmanager
def changed_modes(paths, mode_of):
    """Each path's mode as mode_of(its mode) gives it, while the block runs. Every mode is recorded
    before any changes, and every mode changed is restored, also after a failure on the way."""
    recorded = [(path, os.stat(path).st_mode) for path in paths]
    changed = []
    try:
        for path, mode in recorded:
            if mode_of(mode) != mode:
                os.chmod(path, mode_of(mode))
                changed.append((path, mode))
        yield
    finally:
        for path, mode in reversed(changed):
            os.chmod(path, mode)


def ordinary_user():
    """The ids of an ordinary user whose rights root's runs save under: nobody's."""
    try:
        import pwd
        entry = pwd.getpwnam("nobody")
        return entry.pw_uid, entry.pw_gid
    except (ImportError, KeyError):
        return 65534, 65534


# Said once a run when root's runs cannot draw the read-only action.
NOT_DRAWN = []


def ordinary_user_cannot_reach(folder):
    """The first folder above folder that an ordinary user cannot pass and that is none of the test
    run's own (those are opened to others while the action runs), or None."""
    own = [os.path.realpath(tempfile.gettempdir())]
    if os.environ.get("LUMAK_TEST_FOLDERS"):
        own.append(os.path.realpath(os.environ["LUMAK_TEST_FOLDERS"]))
    path = os.path.dirname(os.path.realpath(folder))
    while True:
        inside = any(path == o or path.startswith(o.rstrip(os.sep) + os.sep) for o in own)
        if not inside and not os.stat(path).st_mode & 0o001:
            return path
        parent = os.path.dirname(path)
        if parent == path:
            return None
        path = parent


# A save of the small project takes well under a second; a child that gives no answer within this is
# stopped and named.
CHILD_ANSWER_SECONDS = 60


def as_ordinary_user(run, step, folder, act):
    """act(run, step) in a child process with an ordinary user's rights, the project's files theirs
    and every folder above it passable while it runs; the child's failures and counts come back
    to run. Owners and modes are restored after, also those of a child stopped on the way."""
    blocked = ordinary_user_cannot_reach(folder)
    if blocked:
        if not NOT_DRAWN:
            NOT_DRAWN.append(blocked)
            print("the read-only folder action was not drawn: an ordinary user cannot pass %s" % blocked,
                  file=sys.stderr)
        return
    uid, gid = ordinary_user()
    above = []
    path = os.path.dirname(os.path.realpath(folder))
    while os.path.dirname(path) != path:
        above.append(path)
        path = os.path.dirname(path)
    owned = []
    for root, dirs, files in os.walk(folder):
        owned += [root] + [os.path.join(root, name) for name in dirs + files]
    owners = [(path, os.lstat(path)) for path in owned]
    answer, stopped = b"", False
    with changed_modes(above, lambda mode: mode | 0o001):
        reader, writer = os.pipe()
        try:
            for path, _ in owners:
                os.lchown(path, uid, gid)
            child = os.fork()
            if child == 0:
                # Ends by os._exit alone: the parent's exit handlers would drop its project locks.
                code = 1
                try:
                    os.close(reader)
                    os.setgroups([])
                    os.setgid(gid)
                    os.setuid(uid)
                    failures, saved, refused = len(run.failures), run.saved, run.refused
                    try:
                        act(run, step)
                    except Exception as error:
                        run.failures.append((step, "the read-only save as uid %d raised %r" % (uid, error)))
                    os.write(writer, repr((run.failures[failures:], run.saved - saved,
                                           run.refused - refused)).encode())
                    code = 0
                finally:
                    os._exit(code)
            os.close(writer)
            writer = -1
            deadline = time.monotonic() + CHILD_ANSWER_SECONDS
            while True:
                ready, _, _ = select.select([reader], [], [], max(0.0, deadline - time.monotonic()))
                if not ready:
                    os.kill(child, signal.SIGKILL)
                    stopped = True
                    break
                part = os.read(reader, 65536)
                if not part:
                    break
                answer += part
            status = os.waitpid(child, 0)[1]
        finally:
            if writer >= 0:
                os.close(writer)
            os.close(reader)
            # The modes too: a child stopped on the way may have left its folders read-only.
            for path, stat in owners:
                os.lchown(path, stat.st_uid, stat.st_gid)
                if not os.path.islink(path) and os.lstat(path).st_mode != stat.st_mode:
                    os.chmod(path, stat.st_mode)
    if stopped:
        run.failures.append((step, "the read-only save as uid %d gave no answer within %d s" % (
            uid, CHILD_ANSWER_SECONDS)))
        return
    if not answer or status != 0:
        run.failures.append((step, "the read-only save as uid %d ended with wait status %d" % (uid, status)))
        return
    failures, saved, refused = ast.literal_eval(answer.decode())
    run.failures += [tuple(failure) for failure in failures]
    run.saved += saved
    run.refused += refused


def failed_save_read_only_folder(run, step):
    """A save in place into a folder that cannot change. Permissions do not bind root: its runs
    make the save in a child process with an ordinary user's rights."""
    folder = os.path.dirname(run.doc.path or "")
    if not folder or not os.path.isdir(folder):
        return
    run.doc.meta["Info/Note"] = "changed"

    def read_only_save(run, step):
        with changed_modes(folders_below(folder), lambda mode: 0o555):
            save(run, step, run.doc.save)

    try:
        if os.geteuid() == 0:
            as_ordinary_user(run, step, folder, read_only_save)
        else:
            read_only_save(run, step)
    finally:
        del run.doc.meta["Info/Note"]


def failed_save_file_in_the_way(run, step):
    """Save As into a folder whose place a file holds."""
    blocker = os.path.join(run.folder, "blocker%d" % step)
    with open(blocker, "w") as data:
        data.write("in the way")
    before = folder_digest(run.folder)
    for layout in (".lkz", ".lkx"):
        if quiet(run.doc.save, os.path.join(blocker, "project" + layout)):
            run.failures.append((step, "a save into a file returned True"))
        run.refused += 1
    if folder_digest(run.folder) != before:
        run.failures.append((step, "a failed save as changed the files"))


# (name, weight, action, the layouts of the current project it runs in: None for both).
ACTIONS = [
    ("edit label", 4, edit_label, None),
    ("add chunk", 1, add_chunk, None),
    ("remove chunk", 1, remove_chunk, None),
    ("copy chunk", 1, copy_chunk, None),
    ("add frame", 1, add_frame, None),
    ("remove frame", 1, remove_frame, None),
    ("add photo camera", 2, add_photo_camera, None),
    ("remove camera", 2, remove_camera, None),
    ("add sensor", 1, add_sensor, None),
    ("remove unused sensor", 1, remove_unused_sensor, None),
    ("add group", 1, add_group, None),
    ("remove group", 1, remove_group, None),
    ("set camera group", 1, set_camera_group, None),
    ("add marker", 2, add_marker, None),
    ("remove marker", 1, remove_marker, None),
    ("edit projection", 3, edit_projection, None),
    ("add scalebar", 1, add_scalebar, None),
    ("remove scalebar", 1, remove_scalebar, None),
    ("edit camera transform", 2, edit_camera_transform, None),
    ("edit chunk transform", 2, edit_chunk_transform, None),
    ("edit calibration", 2, edit_calibration, None),
    ("edit reference", 3, edit_reference, None),
    ("edit mask", 1, edit_mask, None),
    ("remove mask", 1, remove_mask, None),
    ("edit metadata", 2, edit_metadata, None),
    ("decimate", 1, decimate, None),
    ("smooth", 1, smooth, None),
    ("import model", 1, import_model, None),
    ("set active chunk", 1, set_active_chunk, None),
    ("save in place", 4, save_in_place, None),
    ("save as lkz", 2, save_as(".lkz"), None),
    ("save as lkx", 2, save_as(".lkx"), None),
    ("reopen", 2, reopen, None),
    ("second document", 1, second_document, None),
    ("copy folder", 1, copy_folder, None),
    ("move folder", 1, move_folder, None),
    ("move folder keeping the document", 1, move_folder_keeping_the_document, None),
    ("append then change the source", 1, append_then_change_the_source, None),
    ("add chunk copy then change the source", 1, add_chunk_copy_then_change_the_source, None),
    ("save chunk copies", 1, save_chunk_copies, None),
    ("second document edits the model", 1, second_document_edits_the_model, None),
    ("failed save size limit", 1, failed_save_size_limit, None),
    ("failed save file in the way", 1, failed_save_file_in_the_way, None),
    ("failed save read-only folder", 1, failed_save_read_only_folder, None),
]
ACTION_BY_NAME = {name: (action, layouts) for name, _, action, layouts in ACTIONS}
# The actions that save, open or copy: they check what they did and are told their step.
SAVES = {"save in place", "save as lkz", "save as lkx", "reopen", "second document", "copy folder",
         "move folder", "failed save size limit", "failed save file in the way",
         "second document edits the model", "move folder keeping the document", "failed save read-only folder",
         "append then change the source", "add chunk copy then change the source", "save chunk copies"}

# ---- actions of other processes ----

# A child that opens the project, relabels its first chunk and notes itself in the metadata, says
# it is ready, and saves once told to.
OTHER_SAVER = r"""
import sys
import Lumakorde
doc = Lumakorde.Document()
opened = doc.open(sys.argv[1])
if opened and doc.chunks:
    doc.chunks[0].label = "by another process"
doc.meta["Info/saved by"] = sys.argv[2]
print("|ready %s|" % opened, flush=True)
sys.stdin.readline()
print("|saved %s|" % (opened and doc.save()), flush=True)
"""


def another_process_saves_meanwhile(run, step):
    """A child process that opened the project saves it while this document saves its own edit:
    both saves never return True (one would be lost or the project a mix); what opens is the save
    that returned True, and a document whose save was refused opens the project again."""
    folder = os.path.dirname(run.path)
    if not run.doc.path or os.path.dirname(run.doc.path) != folder:
        return
    token = "this %d" % step
    run.doc.meta["Info/saved by"] = token
    child = subprocess.Popen([sys.executable, "-c", OTHER_SAVER, run.path, "another %d" % step],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    try:
        ready = child.stdout.readline()
        while ready and not ready.startswith(b"|ready"):
            ready = child.stdout.readline()
        if ready.strip() != b"|ready True|":
            run.failures.append((step, "another process can't open %s" % run.path))
            return
        child.stdin.write(b"go\n")
        child.stdin.flush()
        ours = quiet(run.doc.save)
        said = child.communicate(timeout=300)[0].decode(errors="replace")
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    theirs = "|saved True|" in said
    if ours and theirs:
        run.failures.append((step, "two overlapping saves of %s both returned True" % os.path.basename(run.path)))
        return
    if ours:
        check_saved(run, run.doc, step)
        return
    run.refused += 1
    back = Document()
    if not quiet(back.open, run.path):
        run.failures.append((step, "%s does not open after the other process's save" % run.path))
        return
    if theirs and back.meta["Info/saved by"] != "another %d" % step:
        run.failures.append((step, "the other process's save returned True and is not what opens"))
    run.doc = back


OTHER_PROCESS_ACTIONS = [
    ("another process saves meanwhile", 1, another_process_saves_meanwhile, None),
]
ACTIONS += OTHER_PROCESS_ACTIONS
ACTION_BY_NAME.update({name: (action, layouts) for name, _, action, layouts in OTHER_PROCESS_ACTIONS})
SAVES |= {name for name, _, _, _ in OTHER_PROCESS_ACTIONS}

# Differences the draws found, shrunk, with the layout the project starts in: each replays clean.
FOUND = [
    # A camera without a sensor reopened from an archive with a new 0 x 0 sensor (the project as
    # built has such cameras).
    (".lkz", []),
    # A camera offset location set alone reopened with a rotation of zeros where the script read
    # None.
    (".lkz", [("edit reference", 24), ("save in place", 0)]),
    (".lkx", [("edit reference", 24), ("save in place", 0)]),
    # An empty metadata value, which no project file keeps, read '' until the project reopened.
    (".lkz", [("edit metadata", 23), ("save in place", 0)]),
    (".lkx", [("edit metadata", 23), ("save in place", 0)]),
    # A removed station group's tie points stayed, and the archive named the group it no longer had.
    (".lkz", [("remove group", 5861511), ("save in place", 475925503)]),
    # An unpacked save in place reopened with the first chunk active.
    (".lkx", [("set active chunk", 221477746), ("save in place", 799376306)]),
    # An unpacked save in place took in the mesh another document had saved since this one opened.
    (".lkx", [("second document edits the model", 0), ("edit label", 0), ("save in place", 0)]),
    # An unpacked Save As after the project's folder moved wrote a project that did not open.
    (".lkx", [("reopen", 44369989), ("move folder keeping the document", 107863473), ("save as lkx", 106177892)]),
    # A document dropped after its project's folder moved left its lock in the moved folder.
    (".lkz", [("move folder keeping the document", 0)]),
    (".lkx", [("move folder keeping the document", 0)]),
]


def draw(seed, steps):
    """The sequence of a seed: (action name, seed of its own draws) per step."""
    rng = random.Random(seed)
    names = [name for name, _, _, _ in ACTIONS]
    weights = [weight for _, weight, _, _ in ACTIONS]
    return [(name, rng.randrange(1 << 30)) for name in rng.choices(names, weights, k=steps)]


TOTALS = {"sequences": 0, "actions": 0, "saves True": 0, "saves False": 0}


def left_locks(run, step):
    """Once the sequence's documents are dropped, no folder keeps a lock of this process, also one
    whose folder was moved while open. (A copy of a folder copies its locks too; each copy made
    here is opened at once, and that open writes its own lock in the copied one's place.)"""
    run.doc = None
    gc.collect()
    own = ".%d.lock" % os.getpid()
    for root, _, files in os.walk(run.folder):
        for name in files:
            if name.startswith(".") and name.endswith(own):
                run.failures.append((step, "a dropped document left its lock %s" % os.path.relpath(
                    os.path.join(root, name), run.folder)))


def replay(sequence, layout, base, everywhere=False):
    """The failures of a sequence run from the saved project, in a folder of its own; everywhere
    runs each action in both layouts, whatever the table says."""
    folder = tempfile.mkdtemp(dir=base)
    try:
        run = Run(folder, random.Random(0), layout)
        if not quiet(run.doc.save, run.path):
            return [(-1, "the project does not save")]
        check_saved(run, run.doc, -1)
        for step, (name, seed) in enumerate(sequence):
            run.rng = random.Random(seed)
            action, layouts = ACTION_BY_NAME[name]
            if not everywhere and layouts is not None and os.path.splitext(run.path)[1] not in layouts:
                continue
            if name in SAVES:
                action(run, step)
            else:
                action(run)
            TOTALS["actions"] += 1
            if run.failures:
                break
        if not run.failures:
            left_locks(run, len(sequence) - 1)
        TOTALS["sequences"] += 1
        TOTALS["saves True"] += run.saved
        TOTALS["saves False"] += run.refused
        return run.failures
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def shrink(sequence, layout, base):
    """The shortest sequence found by dropping steps one at a time while a failure remains."""
    changed = True
    while changed:
        changed = False
        for i in range(len(sequence)):
            shorter = sequence[:i] + sequence[i + 1:]
            if replay(shorter, layout, base):
                sequence, changed = shorter, True
                break
    return sequence


class DocumentSequenceTest(unittest.TestCase):
    def setUp(self):
        projects.record_tasks(False)
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def test_random_sequences_read_back_as_saved(self):
        found = []
        runs = [(seed, layout) for seed in range(FIRST_SEED, FIRST_SEED + SEQUENCES)
                for layout in ((".lkz", ".lkx")[seed % 2],)]
        for seed, layout in runs:
            sequence = draw(seed, STEPS)
            failures = replay(sequence, layout, self.folder.name)
            if failures:
                step, what = failures[0]
                shortest = shrink(sequence[:step + 1], layout, self.folder.name)
                found.append("seed %d (%s): %s; shortest: %s" % (seed, layout, what, shortest))
        print("\n%d sequences, %d actions, %d saves True, %d False (shrinking included)" % tuple(TOTALS.values()),
              file=sys.stderr)
        self.assertEqual(found, [], "\n".join(found))

    def test_read_only_folder_save_is_refused_and_every_owner_and_mode_comes_back(self):
        for layout in (".lkz", ".lkx"):
            with self.subTest(layout=layout):
                run = Run(tempfile.mkdtemp(dir=self.folder.name), random.Random(0), layout)
                self.assertTrue(quiet(run.doc.save, run.path))
                folder = os.path.dirname(run.path)
                # Modes of their own on the folders below, so that one restored as another's shows.
                below = folders_below(folder)
                for i, path in enumerate(below):
                    os.chmod(path, 0o700 | (i % 4) << 3)

                def state():
                    found = []
                    for root, dirs, files in os.walk(folder):
                        for path in [root] + [os.path.join(root, name) for name in dirs + files]:
                            stat = os.lstat(path)
                            found.append((path, stat.st_mode, stat.st_uid, stat.st_gid))
                    return sorted(found)

                before = state()
                failed_save_read_only_folder(run, 0)
                if NOT_DRAWN:
                    self.skipTest("an ordinary user cannot pass %s" % NOT_DRAWN[0])
                self.assertEqual(run.failures, [])
                self.assertEqual((run.saved, run.refused), (0, 1))
                self.assertEqual(state(), before)

    def test_sequences_found_before_read_back_as_saved(self):
        for layout, sequence in FOUND:
            with self.subTest(layout=layout, sequence=sequence):
                self.assertEqual(replay(sequence, layout, self.folder.name), [])


if __name__ == "__main__":
    unittest.main()
