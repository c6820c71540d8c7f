"""The sparse cloud and the model as script objects, loaded as an extension by python3.11: their element views,
the model's textures, edits, measures and repairs, and its renderings."""

import array
import contextlib
import io
import operator
import os
import struct
import tempfile
import unittest

import Lumakorde
import lumak_products as products
import lumak_testing as testing

Model = Lumakorde.Model
PointCloud = Lumakorde.PointCloud


def raises(case, error, text, call, *args, **kwargs):
    """assertRaises that also checks the exception's exact class and text."""
    with case.assertRaises(error) as caught:
        call(*args, **kwargs)
    case.assertIs(type(caught.exception), error)
    case.assertEqual(str(caught.exception), text)


def cube(offset=0):
    """The closed unit cube, outward-oriented, as (vertices, faces)."""
    vertices = [(x, y, z) for x in (0, 1) for y in (0, 1) for z in (0, 1)]
    quads = [(0, 1, 3, 2), (4, 6, 7, 5), (0, 4, 5, 1), (2, 3, 7, 6), (0, 2, 6, 4), (1, 5, 7, 3)]
    faces = []
    for a, b, c, d in quads:
        faces += [(a + offset, b + offset, c + offset), (a + offset, c + offset, d + offset)]
    return vertices, faces


def box_with_holes(nx, ny, holes):
    """A closed, outward-oriented box nx x ny x 1 on a unit grid whose top lacks the listed cells."""
    index = {}
    vertices, faces = [], []

    def vertex(p):
        if p not in index:
            index[p] = len(vertices)
            vertices.append(p)
        return index[p]

    def quad(corners, outward):
        a, b, c, d = (vertex(p) for p in corners)
        u = [corners[1][k] - corners[0][k] for k in range(3)]
        w = [corners[2][k] - corners[0][k] for k in range(3)]
        normal = (u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0])
        if sum(n * o for n, o in zip(normal, outward)) < 0:
            b, d = d, b
        faces.extend([(a, b, c), (a, c, d)])

    sizes = (nx, ny, 1)
    for axis in range(3):
        u, v = [k for k in range(3) if k != axis]
        for side in (0, 1):
            outward = [0, 0, 0]
            outward[axis] = 1 if side else -1
            for i in range(sizes[u]):
                for j in range(sizes[v]):
                    if axis == 2 and side == 1 and (i, j) in holes:
                        continue
                    corners = []
                    for du, dv in ((0, 0), (1, 0), (1, 1), (0, 1)):
                        p = [0, 0, 0]
                        p[axis] = side * sizes[axis]
                        p[u], p[v] = i + du, j + dv
                        corners.append(tuple(p))
                    quad(corners, outward)
    return vertices, faces


def plain(value):
    """Vectors as lists, so that values compare by their components."""
    return list(value) if isinstance(value, Lumakorde.Vector) else value


def floats(image):
    return array.array("f", image.tostring())


def pixels(image):
    return floats(image) if image.data_type == "F32" else array.array("B", image.tostring())


def pose(matrix_rows):
    return Lumakorde.Matrix(matrix_rows)


IDENTITY = [[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]]


def calibration(width=100, height=80, f=50.0):
    result = Lumakorde.Calibration()
    result.width, result.height = width, height
    result.fx = result.fy = f
    result.cx, result.cy = width / 2, height / 2
    return result


class ViewProtocolTest(unittest.TestCase):
    """What every sequence view shares, over empty and filled views of both products."""

    def test_sequence_views(self):
        chunk, first, _, group = products.cloud_scene()
        cloud = chunk.point_cloud
        model = products.mesh_chunk(*cube()).model
        empty = Model()
        cases = [
            ("empty tracks", PointCloud().tracks, 0),
            ("empty faces", empty.faces, 0),
            ("empty vertices", empty.vertices, 0),
            ("empty tex_vertices", empty.tex_vertices, 0),
            ("tracks", cloud.tracks, 4),
            ("points", cloud.points, 4),
            ("group points", cloud.groups[group], 2),
            ("projections", cloud.projections[first], 3),
            ("faces", model.faces, 12),
            ("vertices", model.vertices, 8),
        ]
        for name, view, length in cases:
            with self.subTest(view=name):
                self.assertEqual(len(view), length)
                self.assertEqual(len(list(view)), length)
                raises(self, IndexError, "index out of range", lambda: view[length])
                raises(self, IndexError, "index out of range", lambda: view[-length - 1])
                self.assertRaises(TypeError, lambda: view[0:1])
                self.assertRaises(TypeError, operator.setitem, view, 0, None)
                self.assertRaises(TypeError, operator.delitem, view, 0)
                if length:
                    last = view[-1]
                    self.assertIsNot(last, view[length - 1])
                    self.assertNotIn(last, view)
        self.assertEqual(cloud.tracks[-1].color, (100, 110, 120))
        self.assertEqual(list(model.vertices[-1].coord), [1, 1, 1])

    def test_views_and_elements_cannot_be_created(self):
        names = ["PointCloudTracks", "PointCloudTrack", "PointCloudPoints", "PointCloudPoint", "PointCloudProjections",
                 "PointCloudProjection", "PointCloudGroups", "PointCloudCameras", "MeshFaces", "MeshFace",
                 "MeshVertices", "MeshVertex", "MeshTexVertices", "MeshTexVertex"]
        for name in names:
            with self.subTest(type=name):
                raises(self, TypeError, "cannot create '%s' instances" % name, getattr(Lumakorde, name))


class PointCloudTest(unittest.TestCase):
    def setUp(self):
        self.chunk, self.first, self.second, self.group = products.cloud_scene()
        self.cloud = self.chunk.point_cloud

    def test_detached_cloud(self):
        cloud = PointCloud()
        self.assertEqual((repr(cloud), cloud.points, len(cloud.tracks)), ("<PointCloud '0 points'>", None, 0))
        self.assertFalse(cloud.export("a.ply", "ply"))
        self.assertEqual(cloud.__addPoints__(max_error=2.0), 0)
        self.assertRaises(TypeError, cloud.__addPoints__, "x")
        copied = cloud.copy()
        self.assertNotEqual(copied, cloud)
        self.assertEqual(repr(copied), "<PointCloud '0 points'>")

    def test_reads_records_in_place(self):
        cloud = self.cloud
        self.assertEqual(repr(cloud), "<PointCloud '4 points'>")
        self.assertEqual(cloud, self.chunk.point_cloud)
        self.assertRaises(TypeError, hash, cloud)
        self.assertEqual([t.color for t in cloud.tracks], [(10, 20, 30), (40, 50, 60), (70, 80, 90), (100, 110, 120)])
        points = cloud.points
        self.assertIsNot(points, cloud.points)
        self.assertEqual([p.valid for p in points], [True, True, True, False])
        self.assertEqual(list(points[1].coord), [1, 1.5, 1.25])
        self.assertEqual((points[2].track_id, points[2].selected), (2, False))
        projection = cloud.projections[self.first][2]
        self.assertEqual((list(projection.coord), projection.track_id), ([20, 40], 2))
        self.assertEqual([p.track_id for p in cloud.groups[self.group]], [1, 3])
        copied = cloud.copy()
        self.assertNotEqual(copied, cloud)
        self.assertEqual(len(copied.points), 4)
        self.assertEqual(len(copied.projections[self.first]), 3)

    def test_element_writes_and_refusals(self):
        cloud = self.cloud
        track, point, projection = cloud.tracks[1], cloud.points[1], cloud.projections[self.first][1]
        stored = [
            (track, "color", (256, -1, 7), (0, 255, 7)),
            (track, "color", [300, 2, 3], (44, 2, 3)),
            (point, "selected", 5, True),
            (point, "valid", 0, False),
            (point, "track_id", 3, 3),
            (projection, "track_id", 0, 0),
        ]
        for element, name, value, expected in stored:
            with self.subTest(name=name, value=value):
                setattr(element, name, value)
                self.assertEqual(getattr(element, name), expected)
        point.coord = (3.4e38, 0, 0)  # the largest floats still go in
        self.assertEqual(point.coord[0], struct.unpack("f", struct.pack("f", 3.4e38))[0])
        point.coord = (1.5, -2, 3)
        projection.coord = Lumakorde.Vector([4, 5])
        self.assertEqual((list(point.coord), list(projection.coord)), ([1.5, -2, 3], [4, 5]))
        refused = [
            (track, "color", (1, 2), TypeError, "invalid value type"),
            (track, "color", "abc", TypeError, "invalid value type"),
            (track, "color", [1, 2, 3, 4], TypeError, "invalid value type"),
            (point, "selected", "x", TypeError, "boolean value expected"),
            (point, "coord", (1, 2), TypeError, "expected 3 component vector"),
            (point, "coord", (float("nan"), 0, 0), ValueError, "coord must be a finite number within the float range"),
            (point, "coord", (0, 3.5e38, 0), ValueError, "coord must be a finite number within the float range"),
            (point, "track_id", "x", TypeError, "integer value expected"),
            (point, "track_id", 4, IndexError, "track index out of range"),
            (point, "track_id", -1, IndexError, "track index out of range"),
            (projection, "track_id", 1.5, TypeError, "invalid value type"),
            (projection, "track_id", 4, IndexError, "track index out of range"),
            (projection, "coord", (1, 2, 3), TypeError, "expected 2 component vector"),
        ]
        for element, name, value, error, text in refused:
            with self.subTest(name=name, value=value):
                before = plain(getattr(element, name))
                raises(self, error, text, setattr, element, name, value)
                self.assertEqual(plain(getattr(element, name)), before)
        # Setting one flag keeps the other.
        self.assertEqual((point.valid, point.selected), (False, True))

    def test_writes_mark_the_parts_and_frame_for_saving(self):
        cloud = self.cloud
        _ = [p.coord for p in cloud.points], cloud.tracks[0].color
        self.assertEqual(products.product_marks(self.chunk), (0, 0, 0, 0, 0))
        cloud.points[0].coord = (7, 7, 7)
        self.assertEqual(products.product_marks(self.chunk), (1, 0, 1, 0, 0))
        cloud.tracks[0].color = (1, 2, 3)
        self.assertEqual(products.product_marks(self.chunk), (1, 1, 0, 0, 0))
        cloud.projections[self.first][0].track_id = 1
        self.assertEqual(products.product_marks(self.chunk), (1, 0, 0, 1, 0))

    def test_elements_of_a_shrunk_part_refuse_access(self):
        points = self.cloud.points
        kept, last = points[1], points[3]
        products.shrink_points(self.chunk, 2)
        self.assertEqual(len(points), 2)
        raises(self, IndexError, "point index out of range", lambda: last.coord)
        raises(self, IndexError, "point index out of range", setattr, last, "valid", True)
        raises(self, IndexError, "point index out of range", setattr, last, "track_id", "x")
        self.assertEqual(kept.track_id, 1)

    def test_views_keep_a_replaced_part(self):
        points = self.cloud.points
        products.replace_points(self.chunk)
        self.assertEqual((len(points), list(points[0].coord)), (4, [0, 0.5, 0.25]))
        self.assertEqual(len(self.cloud.points), 1)
        self.assertEqual(repr(self.cloud), "<PointCloud '1 points'>")

    def test_mapping_views(self):
        groups, cameras = self.cloud.groups, self.cloud.projections
        for view, wrong in ((groups, self.first), (cameras, self.group), (cameras, 5)):
            with self.subTest(view=type(view).__name__, key=wrong):
                raises(self, TypeError, "invalid item type", lambda: view[wrong])
                self.assertFalse(wrong in view)
                with self.assertRaises(KeyError):
                    del view[wrong]
        with self.assertRaises(KeyError) as caught:
            cameras[self.second]
        self.assertIs(caught.exception.args[0], self.second)
        self.assertEqual((self.first in cameras, self.second in cameras, self.group in groups), (True, False, True))
        raises(self, TypeError, "item assignment is not supported", operator.setitem, cameras, self.first, None)
        raises(self, TypeError, "item assignment is not supported", operator.setitem, groups, self.group, None)
        self.assertRaises(KeyError, operator.setitem, cameras, self.second, None)
        for view in (groups, cameras):
            self.assertRaises(TypeError, len, view)
            self.assertRaises(TypeError, iter, view)
        kept = cameras[self.first]
        products.product_marks(self.chunk)
        del cameras[self.first]
        self.assertEqual(products.product_marks(self.chunk)[0], 1)
        self.assertRaises(KeyError, operator.delitem, cameras, self.first)
        self.assertFalse(self.first in cameras)
        self.assertEqual(len(kept), 3)
        del groups[self.group]
        self.assertFalse(self.group in groups)

    def test_export_writes_the_sparse_points_in_the_projection(self):
        raises(self, TypeError, "format should be in ['obj', 'ply']", self.cloud.export, "a.ply", "PLY")
        raises(self, TypeError, "format should be in ['obj', 'ply']", self.cloud.export, "a.ply", "plyx")
        self.assertRaises(TypeError, self.cloud.export, "a.ply", "ply", "EPSG::4326")
        testing.chunk_crs(self.chunk, "EPSG::4326")
        transform = Lumakorde.ChunkTransform(self.chunk)
        transform.translation = Lumakorde.Vector([4000000.0, 1000000.0, 4800000.0])
        transform.rotation = Lumakorde.Matrix([[1, 0, 0], [0, 1, 0], [0, 0, 1]])
        transform.scale = 1.0
        with tempfile.TemporaryDirectory() as folder:
            firsts = []
            for name, projection in (("local.ply", None), ("geographic.ply", "EPSG::4326"),
                                     ("mercator.ply", "EPSG::3857")):
                path = os.path.join(folder, name)
                arguments = (path, "ply") + ((Lumakorde.CoordinateSystem(projection),) if projection else ())
                self.assertTrue(self.cloud.export(*arguments), name)
                with open(path, "rb") as file:
                    data = file.read()
                header, body = data.split(b"end_header\n", 1)
                # The valid tie points of the cloud, not a dense cloud (the chunk has none).
                self.assertIn(b"element vertex 3\n", header)
                firsts.append(struct.unpack("<3f", body[:12]))
            self.assertEqual(len(set(firsts)), 3, firsts)

    def test_chunk_attribute(self):
        chunk = Lumakorde.Chunk()
        self.assertIsNone(chunk.point_cloud)
        cloud = PointCloud()
        chunk.point_cloud = cloud
        self.assertEqual(chunk.point_cloud, cloud)
        raises(self, TypeError, "expected PointCloud object", setattr, chunk, "point_cloud", Model())
        chunk.point_cloud = None
        self.assertIsNone(chunk.point_cloud)


class ModelTest(unittest.TestCase):
    def test_detached_model(self):
        model = Model()
        self.assertEqual(repr(model), "<Model '0 faces, 0 vertices'>")
        self.assertEqual((model.area(), model.volume(), model.texture()), (None, None, None))
        self.assertTrue(model.removeComponents(10))
        raises(self, RuntimeError, "Model.exportTexture(): model has no texture", model.saveTexture, "t.png")
        for render in (model.renderImage, model.renderMask, model.renderDepth, model.renderNormalMap):
            self.assertIsNone(render(pose(IDENTITY), calibration()))
        self.assertNotEqual(model.copy(), model)
        self.assertRaises(TypeError, hash, model)

    def test_cube_area_and_volume_in_chunk_units(self):
        chunk = products.mesh_chunk(*cube(), scale=2)
        model = chunk.model
        self.assertEqual(repr(model), "<Model '12 faces, 8 vertices'>")
        self.assertAlmostEqual(model.area(), 24, places=5)
        self.assertAlmostEqual(model.volume(), 8, places=5)
        model.faces[0].selected = True
        model.removeSelection()
        self.assertEqual(len(model.faces), 11)
        self.assertAlmostEqual(model.area(), 22, places=5)
        self.assertEqual(model.volume(), 0)
        incomplete = products.mesh_chunk(*cube(), scale=2, complete=False).model
        self.assertEqual((incomplete.area(), incomplete.volume()), (None, None))

    def test_close_holes_within_the_budget(self):
        # Holes of areas 1, 2 and 7 on the top of a 10 x 6 x 1 box.
        holes = {(1, 1), (4, 1), (5, 1)} | {(i, 4) for i in range(1, 8)}
        vertices, faces = box_with_holes(10, 6, holes)
        # level: (filled area, new faces); the budget is 1.01 x 10 x (level / 100)^2.
        cases = [(0, 0, 0), (50, 1, 2), (60, 3, 6), (100, 10, 6 + 14)]
        for level, area, added in cases:
            with self.subTest(level=level):
                model = products.mesh_chunk(vertices, faces).model
                model.faces[0].selected = True
                before = model.area()
                self.assertTrue(model.closeHoles(level))
                self.assertEqual(len(model.faces), len(faces) + added)
                self.assertAlmostEqual(model.area() - before, area, places=4)
                selected = [face.selected for face in model.faces]
                self.assertEqual(selected, [True] + [False] * (len(faces) - 1) + [True] * added)
        self.assertEqual(products.mesh_chunk(*cube()).model.closeHoles(), True)

    def test_remove_components_keeps_one_of_exactly_the_size(self):
        vertices = [(x, y, 0) for x in range(0, 12, 3) for y in range(3)]
        # Components of 1, 2 and 3 faces, joined by edges within each.
        faces = [(0, 1, 2)] + [(3, 4, 5), (4, 6, 5)] + [(7, 8, 9), (8, 10, 9), (9, 10, 11)]
        for size, remaining in ((0, 6), (1, 6), (2, 5), (3, 3), (4, 0)):
            with self.subTest(size=size):
                model = products.mesh_chunk(vertices, [f + (1,) for f in faces]).model
                self.assertTrue(model.removeComponents(size))
                self.assertEqual(len(model.faces), remaining)
                self.assertFalse(any(face.selected for face in model.faces))

    def test_crop_and_remove_without_selection_keep_the_mesh(self):
        model = products.mesh_chunk(*cube()).model
        self.assertIsNone(model.cropSelection())
        self.assertIsNone(model.removeSelection())
        self.assertEqual(len(model.faces), 12)
        model.faces[0].selected = True
        model.cropSelection()
        self.assertEqual((len(model.faces), len(model.vertices)), (1, 3))

    def test_element_writes_and_refusals(self):
        vertices, faces = cube()
        chunk = products.mesh_chunk(vertices, faces, tex_vertices=[(0, 0), (1, 0), (0, 1)],
                                    tex_faces=[(0, 1, 2)] * 12)
        bare = products.mesh_chunk(vertices, faces).model
        model = chunk.model
        vertex, face, tex = model.vertices[1], model.faces[1], model.tex_vertices[2]
        self.assertEqual((face.tex_vertices, bare.faces[0].tex_vertices), ((0, 1, 2), None))
        stored = [
            (vertex, "color", (256, -1, 7), (0, 255, 7)),
            (vertex, "color", (300, 2, 3), (44, 2, 3)),
            (face, "selected", 5, True),
            (face, "hidden", 1, True),
            (face, "vertices", (7, 6, 5), (7, 6, 5)),
            (face, "tex_vertices", [2, 1, 0], (2, 1, 0)),
        ]
        for element, name, value, expected in stored:
            with self.subTest(name=name, value=value):
                setattr(element, name, value)
                self.assertEqual(getattr(element, name), expected)
        vertex.coord = (0.5, 0.25, 2)
        tex.coord = (0.75, 0.5)
        self.assertEqual((list(vertex.coord), list(tex.coord)), ([0.5, 0.25, 2], [0.75, 0.5]))
        refused = [
            (vertex, "color", [1, 2, 3, 4], TypeError, "invalid value type"),
            (vertex, "coord", (1, 2), TypeError, "expected 3 component vector"),
            (vertex, "coord", (0, 0, float("-inf")), ValueError, "coord must be a finite number within the float range"),
            (vertex, "coord", (-3.5e38, 0, 0), ValueError, "coord must be a finite number within the float range"),
            (tex, "coord", (1, 2, 3), TypeError, "expected 2 component vector"),
            (face, "hidden", "x", TypeError, "boolean value expected"),
            (face, "vertices", (1, 2), TypeError, "invalid value type"),
            (face, "vertices", (0, 1, 8), IndexError, "vertex index out of range"),
            (face, "vertices", (-1, 1, 2), IndexError, "vertex index out of range"),
            (face, "tex_vertices", (0, 1, 3), IndexError, "texture vertex index out of range"),
            (face, "tex_vertices", "abc", TypeError, "invalid value type"),
            (bare.faces[0], "tex_vertices", (0, 1, 2), IndexError, "texture coordinates not available"),
        ]
        for element, name, value, error, text in refused:
            with self.subTest(name=name, value=value):
                before = plain(getattr(element, name))
                raises(self, error, text, setattr, element, name, value)
                self.assertEqual(plain(getattr(element, name)), before)
        self.assertEqual((face.selected, face.hidden), (True, True))

    def test_writes_mark_the_model_and_frame_for_saving(self):
        chunk = products.mesh_chunk(*cube())
        model = chunk.model
        _ = [v.coord for v in model.vertices], [f.vertices for f in model.faces]
        self.assertEqual(products.product_marks(chunk), (0, 0, 0, 0, 0))
        model.vertices[0].coord = (0, 0, -1)
        self.assertEqual(products.product_marks(chunk), (1, 0, 0, 0, 1))
        model.faces[0].selected = True
        self.assertEqual(products.product_marks(chunk), (1, 0, 0, 0, 1))

    def test_a_face_kept_across_a_removal(self):
        model = products.mesh_chunk(*cube()).model
        last, second = model.faces[11], model.faces[1]
        moved = model.faces[3].vertices
        model.faces[0].selected = True
        model.faces[1].selected = True
        model.removeSelection()
        raises(self, IndexError, "face index out of range", lambda: last.vertices)
        raises(self, IndexError, "face index out of range", setattr, last, "selected", True)
        self.assertEqual(second.vertices, moved)

        class Shrinking:
            """An index whose conversion removes the faces from under the element being written."""

            def __index__(self):
                for index, face in enumerate(model.faces):
                    face.selected = index > 0
                model.removeSelection()
                return 0

        raises(self, IndexError, "face index out of range", setattr, second, "vertices", (Shrinking(), 0, 0))
        self.assertEqual((len(model.faces), len(model.vertices)), (1, 3))

    def test_textures(self):
        model = products.mesh_chunk(*cube()).model
        bytes_image = Lumakorde.Image(4, 3, "RGBA", "U8")
        raises(self, TypeError, "setTexture(): expected argument of class Image", model.setTexture, 5)
        raises(self, TypeError, "Model.exportTexture(): expected path string", model.saveTexture, 5)
        raises(self, TypeError, "Model.importTexture(): expected path string", model.loadTexture, 5)
        # Image format codes: 3 PNG, 5 OpenEXR.
        for page, data_type, stored in ((0, "U8", 3), (2, "F32", 5)):
            self.assertTrue(model.setTexture(Lumakorde.Image(4, 3, "RGBA", data_type), page))
            self.assertEqual(products.texture_format(model, page), stored)
            self.assertEqual(model.texture(page).data_type, data_type)
        self.assertFalse(model.setTexture(Lumakorde.Image(4, 3, "RGBA", "U16"), 1))
        self.assertIsNone(model.texture(1))
        self.assertEqual((model.texture(0).width, model.texture(0).height), (4, 3))
        with tempfile.TemporaryDirectory() as folder:
            self.assertTrue(model.setTexture(bytes_image, 2))
            self.assertTrue(model.saveTexture(os.path.join(folder, "tex.jpg")))
            self.assertEqual(sorted(os.listdir(folder)), ["tex.jpg", "tex2.jpg"])
        self.assertTrue(model.setTexture(None, 3))
        self.assertEqual((model.texture(0), model.texture(2)), (None, None))
        raises(self, RuntimeError, "Model.exportTexture(): model has no texture", model.saveTexture, "t.png")

    def test_a_page_that_does_not_decode_is_named_and_not_saved(self):
        model = products.mesh_chunk(*cube()).model
        self.assertTrue(model.setTexture(Lumakorde.Image(4, 3, "RGBA", "U8"), 0))
        products.cut_texture(model, 0, "member model0.png of /data/site.lkz")
        fault = "member model0.png of /data/site.lkz does not decode"
        with tempfile.TemporaryDirectory() as folder:
            printed = io.StringIO()
            with contextlib.redirect_stdout(printed):
                self.assertFalse(model.saveTexture(os.path.join(folder, "tex.png")))
            # The page's own line goes to the process's standard output, this one to the script's.
            self.assertEqual(printed.getvalue(), "can't save texture: " + fault + "\n")
            self.assertEqual(os.listdir(folder), [])
        raises(self, RuntimeError, "Model.texture(): " + fault, model.texture, 0)

    def test_chunk_attribute(self):
        chunk = Lumakorde.Chunk()
        self.assertIsNone(chunk.model)
        model = Model()
        chunk.model = model
        self.assertEqual(chunk.model, model)
        raises(self, TypeError, "expected Model object", setattr, chunk, "model", PointCloud())
        chunk.model = None
        self.assertIsNone(chunk.model)


class RenderingTest(unittest.TestCase):
    """A square of side 2 facing the camera at distance 5: it covers pixels 40 to 59 across and 30 to 49 down."""

    def setUp(self):
        vertices = [(-1, -1, 5, 200, 100, 50), (1, -1, 5, 200, 100, 50), (1, 1, 5, 200, 100, 50),
                    (-1, 1, 5, 200, 100, 50)]
        # Wound so that the normal points back at the camera.
        self.model = products.mesh_chunk(vertices, [(0, 2, 1), (0, 3, 2)]).model
        self.camera = calibration()

    def covered(self, x, y):
        return 40 <= x <= 59 and 30 <= y <= 49

    def interior(self, x, y):
        return 41 <= x <= 58 and 31 <= y <= 48

    def test_depth_mask_normals_and_colour(self):
        depth = self.model.renderDepth(pose(IDENTITY), self.camera)
        mask = self.model.renderMask(transform=pose(IDENTITY), calibration=self.camera)
        normals = self.model.renderNormalMap(pose(IDENTITY), self.camera)
        colour = self.model.renderImage(pose(IDENTITY), self.camera)
        self.assertEqual([(i.width, i.height, i.cn, i.data_type) for i in (depth, mask, normals, colour)],
                         [(100, 80, 1, "F32"), (100, 80, 1, "U8"), (100, 80, 3, "F32"), (100, 80, 4, "U8")])
        self.assertEqual((normals.channels, colour.channels), ("RGB", "RGBA"))
        d, m, n, c = floats(depth), pixels(mask), floats(normals), pixels(colour)
        for y in range(80):
            for x in range(100):
                i = y * 100 + x
                if self.interior(x, y):
                    self.assertEqual((d[i], m[i], tuple(n[3 * i:3 * i + 3])), (5.0, 255, (0, 0, -1)), (x, y))
                    self.assertEqual(tuple(c[4 * i:4 * i + 3]), (200, 100, 50))
                elif not self.covered(x, y):
                    self.assertEqual((d[i], m[i], tuple(n[3 * i:3 * i + 3]), c[4 * i]), (0, 0, (0, 0, 0), 0), (x, y))

    def test_colour_samples_follow_the_first_texture_page(self):
        chunk = products.mesh_chunk([(-1, -1, 5), (1, -1, 5), (1, 1, 5), (-1, 1, 5)], [(0, 2, 1), (0, 3, 2)],
                                    tex_vertices=[(0, 0), (1, 0), (1, 1), (0, 1)], tex_faces=[(0, 2, 1), (0, 3, 2)])
        model = chunk.model
        for page, data_type in ((Lumakorde.Image(2, 2, "RGBA", "F32"), "F32"),
                                (Lumakorde.Image(2, 2, "RGBA", "U8"), "U8")):
            with self.subTest(page=data_type):
                self.assertTrue(model.setTexture(page, 0))
                self.assertEqual(model.renderImage(pose(IDENTITY), self.camera).data_type, data_type)
        # A page that does not decode gives its reason, not an image of the vertex colours.
        products.cut_texture(model, 0, "member model0.png of /data/site.lkz")
        raises(self, RuntimeError, "Model.renderImage(): member model0.png of /data/site.lkz does not decode",
               model.renderImage, pose(IDENTITY), self.camera)

    def test_pose_scale_does_not_matter_and_the_centre_does(self):
        scaled = [[2, 0, 0, 0], [0, 2, 0, 0], [0, 0, 2, 0], [0, 0, 0, 1]]
        plain = self.model.renderDepth(pose(IDENTITY), self.camera).tostring()
        self.assertEqual(self.model.renderDepth(pose(scaled), self.camera).tostring(), plain)
        moved = [[1, 0, 0, 0.5], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]]
        self.assertNotEqual(self.model.renderDepth(pose(moved), self.camera).tostring(), plain)

    def test_a_camera_behind_the_plane_sees_nothing(self):
        behind = pose([[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 10], [0, 0, 0, 1]])
        for render in (self.model.renderImage, self.model.renderMask, self.model.renderDepth,
                       self.model.renderNormalMap):
            with self.subTest(render=render.__name__):
                self.assertFalse(any(pixels(render(behind, self.camera))))

    def test_refused_arguments(self):
        flat = [v for row in IDENTITY for v in row]
        for render in (self.model.renderImage, self.model.renderMask, self.model.renderDepth,
                       self.model.renderNormalMap):
            with self.subTest(render=render.__name__):
                raises(self, TypeError, "expected 4x4 Matrix", render, Lumakorde.Matrix([[1, 0, 0], [0, 1, 0],
                                                                                          [0, 0, 1]]), self.camera)
                raises(self, TypeError, "expected 4x4 Matrix", render, flat, 5)
                raises(self, TypeError, "expected Calibration object", render, pose(IDENTITY), pose(IDENTITY))
                self.assertRaises(TypeError, render, pose(IDENTITY))

    def test_a_calibration_past_the_image_bound_renders_nothing(self):
        # 2^32 bytes is the bound: one row past 32768 x 32768 samples of 4 bytes is past it.
        camera = calibration()
        camera.width, camera.height = 32768, 32769
        past = "image too large: 32768 x 32769 x %d samples of %d bytes, at most 4294967296 bytes"
        for render, channels, size in ((self.model.renderImage, 4, 1), (self.model.renderDepth, 1, 4),
                                       (self.model.renderNormalMap, 4, 4), (self.model.renderMask, 1, 1)):
            with self.subTest(render=render.__name__):
                if size == 1 and channels == 1:
                    camera.width, camera.height = 65536, 65537
                    raises(self, ValueError, past.replace("32768 x 32769", "65536 x 65537") % (1, 1), render,
                           pose(IDENTITY), camera)
                else:
                    raises(self, ValueError, past % (channels, size), render, pose(IDENTITY), camera)

    def test_parallel_renderings_do_not_depend_on_the_thread_count(self):
        vertices, faces = box_with_holes(8, 5, set())
        model = products.mesh_chunk([(x - 4, y - 2.5, z + 6) for x, y, z in vertices], faces).model
        turned = pose([[0.8, 0, 0.6, 0.3], [0, 1, 0, 0.2], [-0.6, 0, 0.8, -0.5], [0, 0, 0, 1]])
        results = []
        try:
            for threads in (1, 3, 4):
                products.set_threads(threads)
                results.append([render(turned, self.camera).tostring()
                                for render in (model.renderDepth, model.renderMask, model.renderNormalMap)])
        finally:
            products.set_threads(os.cpu_count() or 1)
        self.assertTrue(any(results[0][1]))
        self.assertEqual(results[1], results[0])
        self.assertEqual(results[2], results[0])


if __name__ == "__main__":
    unittest.main()
