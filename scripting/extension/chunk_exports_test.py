"""The Chunk's export methods and importModel, loaded as an extension by python3.11: what each call
hands its task (through the recorder, without running it), its refusals, and real runs on small
chunks whose files are read back by outside readers."""

import os
import shutil
import subprocess
import tempfile
import unittest

import Lumakorde
import lumak_products as products
import lumak_projects as projects
import lumak_testing as testing

L = Lumakorde
LOCAL_WKT = 'LOCAL_CS["Local Coordinates",LOCAL_DATUM["Local Datum",0],UNIT["metre",1,AUTHORITY["EPSG","9001"]]]'
IDENTITY = [1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0]
# A datum with no conversion to WGS 84: nothing can be converted into it.
ISOLATED = L.CoordinateSystem('GEOGCS["Isolated",DATUM["Isolated datum",SPHEROID["s",6378137,298.257223563]],'
                              'PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433]]')
SQUARE = ([(0, 0, 0), (10, 0, 1), (0, 10, 2), (10, 10, 3)], [(0, 1, 2), (1, 3, 2)])


def raises(case, error, text, call, *args, **kwargs):
    """assertRaises that also checks the exception's exact class and text."""
    with case.assertRaises(error) as caught:
        call(*args, **kwargs)
    case.assertIs(type(caught.exception), error)
    case.assertEqual(str(caught.exception), text)


def georeferenced(authority="EPSG::32634"):
    """The square mesh in a chunk in the system, placed at 10 degrees north, 20 east: x east, y north,
    one unit a metre."""
    chunk = products.mesh_chunk(*SQUARE)
    wgs84 = L.CoordinateSystem("EPSG::4326")
    origin = wgs84.unproject(L.Vector([20, 10, 0]))
    frame = wgs84.localframe(origin)
    transform = chunk.transform
    transform.translation = origin
    transform.rotation = L.Matrix([[frame[c, r] for c in range(3)] for r in range(3)])
    chunk.transform = transform
    chunk.crs = L.CoordinateSystem(authority)
    return chunk


def values(matrix):
    return [matrix[r, c] for r in range(4) for c in range(4)]


class ExportMappingTest(unittest.TestCase):
    """The parameters each call gives its task: those that differ from a default task."""

    def setUp(self):
        self.doc = L.Document()
        self.chunk = self.doc.addChunk()
        projects.record_tasks(True)

    def tearDown(self):
        projects.record_tasks(False)
        testing.open_view(False)

    def run_of(self, chunk, method, *args, **kwargs):
        projects.record_tasks(True)
        self.assertIs(getattr(chunk, method)(*args, **kwargs), True)
        [task] = projects.recorded_tasks()
        return task

    def test_format_words(self):
        # (method, arguments, keyword, parameter, its default in the task, words and numbers); the
        # rasters are given a resolution, since the chunk has none of its own.
        raster = {"dx": 1.0}
        words = [
            ("exportCameras", {}, "format", "format", 0,
             {"xml": 0, "chan": 1, "bundler": 2, "boujou": 3, "opk": 4, "patb": 5, "bingo": 6, "aerosys": 7,
              "inpho": 8}),
            ("exportCameras", {}, "rotation_order", "order_rotate", 0,
             {"xyz": 0, "xzy": 1, "yxz": 2, "yzx": 3, "zxy": 4, "zyx": 5}),
            ("exportPoints", {"path": "p"}, "format", "format", 1,
             {"": 0, "obj": 1, "ply": 2, "xyz": 4, "las": 5, "u3d": 7, "pdf": 8, "e57": 9, "potree": 11}),
            ("exportModel", {"path": "m"}, "format", "format", 1,
             {"": 0, "obj": 1, "3ds": 2, "vrml": 3, "ply": 4, "collada": 5, "u3d": 6, "pdf": 7, "dxf": 8,
              "fbx": 9, "kmz": 10, "stl": 12}),
            ("exportModel", {"path": "m"}, "texture_format", "texture_format", 1,
             {"": 0, "jpg": 1, "tif": 2, "png": 3, "bmp": 4, "exr": 5}),
            ("exportOrthophoto", dict(raster, path="o"), "format", "export_format", 3, {"png": 0, "jpg": 1, "tif": 2}),
            ("exportDem", dict(raster, path="d"), "format", "export_format", 3, {"tif": 4, "asc": 5, "bil": 6, "xyz": 7}),
            ("importModel", {"path": "i"}, "format", "format", 0,
             {"": 0, "obj": 1, "3ds": 2, "ply": 4, "dae": 5, "u3d": 6, "dxf": 8, "fbx": 9, "stl": 12}),
        ]
        for method, given, keyword, parameter, default, table in words:
            for word, number in table.items():
                with self.subTest(method=method, word=word):
                    _, parameters = self.run_of(self.chunk, method, **dict(given, **{keyword: word}))
                    self.assertEqual(parameters.get(parameter, default), number)

    def test_refusals_run_nothing(self):
        chunk, sparse = self.chunk, products.cloud_scene()[0]
        cases = [
            (chunk, "exportCameras", (), {"format": "txt"},
             "format should be in ['xml', 'chan', 'boujou', 'bundler', 'opk', 'patb', 'bingo', 'aerosys', 'inpho']"),
            (chunk, "exportCameras", (), {"rotation_order": "xxy"},
             "rotation_order should be in ['xyz', 'xzy', 'yxz', 'yzx', 'zxy', 'zyx']"),
            (chunk, "exportPoints", ("p",), {"format": "pcd"},
             "format should be in ['obj', 'ply', 'xyz', 'las', 'u3d', 'pdf', 'e57', 'potree', 'oc3']"),
            (sparse, "exportPoints", ("p",), {"format": "oc3"},
             "sparse point cloud export in oc3 format is not supported"),
            (chunk, "exportPoints", ("p",), {"format": "oc3", "source": L.SparsePoints},
             "sparse point cloud export in oc3 format is not supported"),
            (chunk, "exportPoints", ("p",), {"shift": (1, 2)}, "shift should be a 3-element vector"),
            (chunk, "exportModel", ("m",), {"format": "gltf"},
             "format should be in ['3ds', 'obj', 'ply', 'vrml', 'collada', 'dxf', 'fbx', 'pdf', 'u3d', 'stl', 'kmz']"),
            (chunk, "exportModel", ("m",), {"texture_format": "gif"},
             "texture_format should be in ['jpg', 'png', 'tif', 'exr', 'bmp']"),
            (chunk, "exportModel", ("m",), {"shift": "xyz"}, "shift should be a 3-element vector"),
            (chunk, "exportOrthophoto", ("o",), {"format": "bmp"}, "expected string value in ['tif', 'jpg', 'png', 'kmz']"),
            (chunk, "exportOrthophoto", ("o",), {"region": [0, 0, 1, 1]}, "region should be (x0, y0, x1, y1) tuple"),
            (chunk, "exportOrthophoto", ("o",), {"region": (0, 0, 1)}, "region should be (x0, y0, x1, y1) tuple"),
            (chunk, "exportOrthophoto", ("o",), {"projection": 5}, "expected CoordinateSystem object or 4x4 Matrix"),
            (chunk, "exportDem", ("d",), {"format": "png"}, "expected string value in ['tif', 'asc', 'bil', 'xyz', 'kmz']"),
            (chunk, "exportDem", ("d",), {"region": [0, 0, 1, 1]}, "expected (x0, y0, x1, y1) tuple"),
            (chunk, "exportDem", ("d",), {"region": (0, 0, 1, "1")}, "expected (x0, y0, x1, y1) tuple"),
            (chunk, "exportDem", ("d",), {"projection": 5}, "expected CoordinateSystem object or 4x4 Matrix"),
            (chunk, "exportDem", ("d",), {"format": "kmz", "projection": L.Matrix([[1, 0], [0, 1]])},
             "expected CoordinateSystem object or 4x4 Matrix"),
            (georeferenced(), "exportCameras", ("c.txt", "opk", ISOLATED), {}, "Selected transformation is not supported"),
            (chunk, "importModel", ("i",), {"format": "obj2"},
             "format should be in ['obj', 'ply', '3ds', 'dae', 'dxf', 'fbx', 'u3d', 'stl']"),
            (chunk, "importModel", ("i",), {"shift": 5}, "shift should be a 3-element vector"),
        ]
        for target, method, args, kwargs, text in cases:
            with self.subTest(method=method, kwargs=kwargs):
                raises(self, TypeError, text, getattr(target, method), *args, **kwargs)
        nan, inf = float("nan"), float("inf")
        for target, method, args, shift in [(chunk, "exportPoints", ("p",), (nan, 0, 0)),
                                             (chunk, "exportModel", ("m",), (0, inf, 0)),
                                             (chunk, "importModel", ("i",), (0, 0, -inf))]:
            with self.subTest(method=method, shift=shift):
                raises(self, ValueError, "shift must be a finite number", getattr(target, method), *args, shift=shift)
        for method in ("exportOrthophoto", "exportDem"):
            for keyword, size in (("dx", nan), ("dy", -1), ("dx", inf)):
                with self.subTest(method=method, keyword=keyword, size=size):
                    raises(self, ValueError, "%s must be a finite number not below 0" % keyword,
                           getattr(chunk, method), "o", **{keyword: size})
        self.assertRaises(TypeError, chunk.exportModel, "m", projection="EPSG::4326")
        self.assertRaises(TypeError, chunk.exportPoints, "p", source=1)
        self.assertRaises(TypeError, chunk.exportOrthophoto, "o", blending=L.DensePoints)
        self.assertEqual(projects.recorded_tasks(), [])

    def test_exports_cameras_by_default_as_xml_to_an_empty_path(self):
        self.assertEqual(self.run_of(self.chunk, "exportCameras"),
                         ("ExportCameras", {"transform_prev": IDENTITY, "transform_post": IDENTITY}))

    def test_camera_transform(self):
        chunk = georeferenced()
        matrix = values(chunk.transform.matrix)
        utm = L.CoordinateSystem("EPSG::32635")
        # The XML ignores a projection; the other formats project into it.
        _, xml = self.run_of(chunk, "exportCameras", "c.xml", projection=utm)
        self.assertNotIn("projection", xml)
        self.assertNotEqual(xml["transform_prev"], matrix)  # the local frame at the origin turns it
        _, opk = self.run_of(chunk, "exportCameras", "c.txt", "opk", utm)
        self.assertEqual((opk["projection"], opk["transform_prev"], opk["transform_post"]),
                         (utm.wkt, matrix, IDENTITY))
        # A chunk that is not georeferenced ignores the projection, even one it could not reach.
        _, plain = self.run_of(products.mesh_chunk(*SQUARE, scale=2), "exportCameras", "c.txt", "opk", ISOLATED)
        self.assertNotIn("projection", plain)
        self.assertEqual(plain["transform_prev"][0], 2.0)

    def test_points(self):
        sparse = products.cloud_scene()[0]
        cases = [
            # Without tiles the block sizes keep their defaults: a size of 0 is no block size.
            (sparse, ("p.ply",), {}, {"dense_points": 0, "format": 0, "export_comment": 0}),
            (sparse, ("p.ply",), {"blockw": 100, "blockh": 0, "comment": "c", "binary": 0, "precision": 3,
                                  "normals": 0, "colors": 0},
             {"dense_points": 0, "format": 0, "comment": "c", "binary": 0,
              "precision": 3, "export_normals": 0, "export_colors": 0}),
            (sparse, ("p.ply",), {"blockw": 100, "blockh": 50},
             {"dense_points": 0, "format": 0, "tile_width": 100.0, "tile_height": 50.0, "write_tiles": 1,
              "export_comment": 0}),
            (sparse, ("p.oc3",), {"format": "oc3", "source": L.DensePoints, "shift": (1, 2, 3)},
             {"format": 10, "export_comment": 0, "shift": [-1.0, -2.0, -3.0]}),
        ]
        for chunk, args, kwargs, expected in cases:
            with self.subTest(kwargs=kwargs):
                name, parameters = self.run_of(chunk, "exportPoints", *args, **kwargs)
                self.assertEqual(parameters.pop("coordinates"), LOCAL_WKT)
                self.assertEqual((name, parameters), ("ExportPoints", dict(path=args[0], **expected)))

    def test_model(self):
        chunk = self.chunk
        self.assertEqual(self.run_of(chunk, "exportModel", "m.obj", shift=(1, 2, 3)),
                         ("ExportModel", {"coordinates": LOCAL_WKT, "format": 0, "path": "m.obj",
                                          "shift": [-1.0, -2.0, -3.0]}))
        _, parameters = self.run_of(chunk, "exportModel", "m", 0, 3, "", 0, 0, 0, 0, 1, "note", "ply")
        self.assertEqual(parameters, {"coordinates": LOCAL_WKT, "format": 4, "texture_format": 0, "path": "m",
                                      "binary": 0, "precision": 3, "export_texture": 0, "export_normals": 0,
                                      "export_colors": 0, "export_cameras": 0, "strip_camera_ext": 1,
                                      "comment": "note"})
        # The system: a given one, else the chunk's own.
        utm = L.CoordinateSystem("EPSG::32635")
        self.assertEqual(self.run_of(chunk, "exportModel", "m", projection=utm)[1]["coordinates"], utm.wkt)
        self.assertEqual(self.run_of(georeferenced(), "exportModel", "m")[1]["coordinates"],
                         L.CoordinateSystem("EPSG::32634").wkt)
        # A 3D PDF opens on the model view's viewpoint when there is one.
        self.assertEqual(self.run_of(chunk, "exportModel", "m", format="pdf")[1]["viewpoint"][:2], [1.0, 30.0])
        testing.open_view(True)
        L.app.viewpoint.fov = 45
        self.assertEqual(self.run_of(chunk, "exportModel", "m", format="pdf")[1]["viewpoint"][:2], [1.0, 45.0])

    def test_model_tiles_and_report(self):
        self.assertEqual(self.run_of(self.chunk, "exportModelTiles", "t.tls"), ("ExportModelTiles", {"path": "t.tls"}))
        self.assertEqual(self.run_of(self.chunk, "exportModelTiles", "t.tls", 0.5, 512),
                         ("ExportModelTiles", {"path": "t.tls", "pixel_size": 0.5, "tile_size": 512}))
        self.assertEqual(self.run_of(self.chunk, "exportReport", path="r.pdf"), ("ExportReport", {"path": "r.pdf"}))

    def test_import_model(self):
        utm = L.CoordinateSystem("EPSG::32635")
        self.assertEqual(self.run_of(self.chunk, "importModel", "m.ply", "ply", utm, (1, 2, 3)),
                         ("ImportModel", {"coordinates": utm.wkt, "format": 4, "path": "m.ply",
                                          "shift": [-1.0, -2.0, -3.0]}))
        self.assertEqual(self.run_of(georeferenced(), "importModel", path="m.obj")[1]["coordinates"],
                         L.CoordinateSystem("EPSG::32634").wkt)

    def test_rasters(self):
        chunk = georeferenced()
        utm = L.CoordinateSystem("EPSG::32634").wkt
        planar = L.Matrix([[1, 0, 0, 5], [0, 1, 0, 6], [0, 0, 1, 7], [0, 0, 0, 1]])
        cases = [
            # KMZ without projection keeps the chunk's system, with the KMZ tiling.
            ("exportOrthophoto", ("o.kmz", "kmz"), {"dx": 0.5, "dy": 0.25},
             {"projection_geo": utm, "export_kmz": 1, "write_tiles": 1, "tile_width": 512, "tile_height": 512,
              "pyramid_levels": 0, "export_format": 3, "resolution_x": 0.5, "resolution_y": 0.25}),
            ("exportDem", ("d.kmz", "kmz"), {"dx": 0.5, "blockw": 128},
             {"projection_geo": utm, "export_kmz": 1, "write_tiles": 1, "tile_width": 128, "tile_height": 256,
              "pyramid_levels": 0, "export_format": 4, "resolution_x": 0.5}),
            # An object of neither kind leaves the orthomosaic's KMZ choice.
            ("exportOrthophoto", ("o.kmz", "kmz"), {"dx": 0.5, "projection": 5},
             {"projection_geo": L.CoordinateSystem("EPSG::4326").wkt, "export_kmz": 1, "write_tiles": 1,
              "tile_width": 512, "tile_height": 512, "pyramid_levels": 0, "export_format": 3, "resolution_x": 0.5}),
            ("exportOrthophoto", ("o.tif",), {"dx": 1, "dy": 2, "blockw": 100, "blockh": 200, "region": (1, 2, 3, 4),
                                              "projection": planar, "blending": L.AverageBlending,
                                              "color_correction": 1, "write_kml": 1, "write_world": 1},
             {"projection_type": 1, "projection_planar": [1.0, 0.0, 0.0, 5.0, 0.0, 1.0, 0.0, 6.0, 0.0, 0.0, 1.0, 7.0,
                                                          0.0, 0.0, 0.0, 1.0],
              "export_format": 2, "resolution_x": 1.0, "resolution_y": 2.0, "tile_width": 100, "tile_height": 200,
              "write_tiles": 1, "region": [1.0, 2.0, 3.0, 4.0], "blend_mode": 0, "color_correction": 1,
              "write_kml": 1, "write_world": 1}),
            ("exportDem", ("d.asc", "asc", L.CoordinateSystem("EPSG::4326")), {"dx": 1, "nodata": -1,
                                                                             "crop_borders": 0},
             {"projection_geo": L.CoordinateSystem("EPSG::4326").wkt, "export_format": 5, "resolution_x": 1.0,
              "tile_width": 0, "tile_height": 0, "nodata_value": -1.0, "crop_borders": 0}),
        ]
        for method, args, kwargs, expected in cases:
            with self.subTest(method=method, kwargs=kwargs):
                name, parameters = self.run_of(chunk, method, *args, **kwargs)
                expected = dict(expected, path=args[0])
                # The KMZ format number is the task's default, so it does not travel.
                self.assertEqual({key: parameters.get(key, 3 if key == "export_format" else None) for key in expected},
                                 expected)

    def test_default_resolution(self):
        # Nothing to take a resolution from: False, and nothing ran.
        for method in ("exportOrthophoto", "exportDem"):
            with self.subTest(method=method):
                self.assertIs(getattr(self.chunk, method)("x.tif"), False)
        self.assertEqual(projects.recorded_tasks(), [])
        # The model's resolution in metres times the chunk's scale; in degrees per axis for a
        # geographic output.
        single = self.run_of(products.mesh_chunk(*SQUARE), "exportDem", "d.tif")[1]
        double = self.run_of(products.mesh_chunk(*SQUARE, scale=2), "exportDem", "d.tif")[1]
        self.assertGreater(single["resolution_x"], 0)
        self.assertEqual((double["resolution_x"], double["resolution_y"]),
                         (2 * single["resolution_x"], 2 * single["resolution_y"]))
        wgs84 = L.CoordinateSystem("EPSG::4326")
        degrees = self.run_of(georeferenced(), "exportDem", "d.tif", projection=wgs84)[1]
        self.assertLess(degrees["resolution_x"], single["resolution_x"] / 1000)
        self.assertNotEqual(degrees["resolution_x"], degrees["resolution_y"])


@unittest.skipUnless(shutil.which("assimp") and shutil.which("gdalinfo") and shutil.which("xmllint")
                     and shutil.which("pdftotext"), "assimp, gdalinfo, xmllint and pdftotext are needed")
class ExportRunTest(unittest.TestCase):
    """Real runs whose files an outside reader opens."""

    def setUp(self):
        projects.record_tasks(False)
        self.folder = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.folder.cleanup()

    def path(self, name):
        return os.path.join(self.folder.name, name)

    def read(self, *command):
        return subprocess.run(command, check=True, capture_output=True, text=True).stdout

    def assimp_box(self, name):
        lines = dict(line.split(None, 1) if " " in line else (line, "") for line in
                     (raw.strip() for raw in self.read("assimp", "info", self.path(name)).splitlines()))
        return lines["Vertices:"].strip(), lines["Faces:"].strip(), lines["Minimum"].strip(), lines["Maximum"].strip()

    def test_model_written_shifted_and_read_back(self):
        chunk = products.mesh_chunk(*SQUARE)  # translation (1, 2, 3)
        for word in ("obj", "ply"):
            with self.subTest(format=word):
                name = "m." + word
                self.assertIs(chunk.exportModel(self.path(name), format=word, shift=(1, 2, 3)), True)
                self.assertEqual(self.assimp_box(name),
                                 ("4", "2", "point      (0.000000 0.000000 0.000000)",
                                  "point      (10.000000 10.000000 3.000000)"))
        # Back into a chunk at the same place: the same vertices.
        again = products.mesh_chunk([(5, 5, 5)], [(0, 0, 0)])
        self.assertIs(again.importModel(self.path("m.ply"), shift=(1, 2, 3)), True)
        self.assertEqual(sorted(tuple(v.coord) for v in again.model.vertices), sorted(SQUARE[0]))

    def test_labels_in_the_template_stay_in_the_folder(self):
        chunk = products.mesh_chunk(*SQUARE)
        chunk.label = "../up"
        self.assertIs(chunk.exportModel(os.path.join(self.folder.name, "{chunklabel}.ply")), True)
        self.assertEqual(sorted(os.listdir(self.folder.name)), [".._up.ply"])

    def test_report(self):
        chunk = products.cloud_scene()[0]
        self.assertIs(chunk.exportReport(self.path("report.pdf")), True)
        self.assertIn("Processing Report", self.read("pdftotext", self.path("report.pdf"), "-"))

    def test_points(self):
        chunk = products.cloud_scene()[0]
        self.assertIs(chunk.exportPoints(self.path("p.xyz"), normals=False, colors=False, format="xyz",
                                         shift=(0, 0, 1)), True)
        with open(self.path("p.xyz")) as text:
            rows = [[float(value) for value in line.split()] for line in text]
        self.assertEqual(rows, [[i, i + 0.5, i - 0.75] for i in range(3)])

    def test_cameras(self):
        chunk = products.cloud_scene()[0]
        sensor = chunk.addSensor()
        sensor.width, sensor.height = 100, 80
        for camera in chunk.cameras:
            camera.sensor = sensor
            camera.transform = L.Matrix([[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]])
        self.assertIs(chunk.exportCameras(self.path("c.xml")), True)
        count = self.read("xmllint", "--xpath", "count(//cameras/camera)", self.path("c.xml"))
        self.assertEqual(count.strip(), "2")

    def test_dem(self):
        chunk = products.mesh_chunk(*SQUARE)
        planar = L.Matrix([[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]])
        self.assertIs(chunk.exportDem(self.path("d.tif"), projection=planar, dx=0.5, dy=0.5, crop_borders=False),
                      True)
        info = self.read("gdalinfo", "-stats", self.path("d.tif"))
        for line in ("Size is 20, 20", "Origin = (1.000000000000000,12.000000000000000)",
                     "Minimum=3.150, Maximum=5.850", "NoData Value=-32767"):
            self.assertIn(line, info)

    def test_orthomosaic(self):
        # A flat square seen from 20 units above by one camera whose photo is a checkerboard.
        chunk = products.mesh_chunk([(x, y, 0) for x, y, _ in SQUARE[0]], SQUARE[1])
        width, height = 64, 48
        squares = bytes(255 * ((x // 8 + y // 8) % 2) for y in range(height) for x in range(width) for _ in range(3))
        L.Image.fromstring(squares, width, height, "RGB").save(self.path("photo.png"))
        sensor = chunk.addSensor()
        sensor.width, sensor.height = width, height
        calibration = sensor.calibration
        calibration.width, calibration.height = width, height
        calibration.fx = calibration.fy = 40
        calibration.cx, calibration.cy = width / 2, height / 2
        sensor.calibration = calibration
        camera = chunk.addCamera()
        camera.sensor = sensor
        photo = L.Photo()
        photo.path = self.path("photo.png")
        camera.photo = photo
        camera.transform = L.Matrix([[1, 0, 0, 5], [0, -1, 0, 5], [0, 0, -1, 20], [0, 0, 0, 1]])
        self.assertIs(chunk.exportOrthophoto(self.path("o.tif"), dx=0.5, dy=0.5), True)
        info = self.read("gdalinfo", "-stats", self.path("o.tif"))
        for line in ("Size is 20, 20", "Origin = (1.000000000000000,12.000000000000000)",
                     "Band 1 Block=20x20 Type=Byte, ColorInterp=Red", "Minimum=0.000, Maximum=255.000",
                     "Band 4 Block=20x20 Type=Byte, ColorInterp=Alpha", "Minimum=255.000, Maximum=255.000"):
            self.assertIn(line, info)



class ExportIntoTheProjectTest(unittest.TestCase):
    """A script has no one to ask: its exports replace what it names, but never the open project's
    own file, a file in its chunk folders or one of its photos, under any spelling or link."""

    def setUp(self):
        projects.record_tasks(False)
        self.folder = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.folder.cleanup()

    def path(self, name):
        return os.path.join(self.folder.name, name)

    def scene(self, project):
        """The orthomosaic scene (a flat textured square seen by one camera whose photo is photo.png),
        opened from the project file, with the sparse points of the cloud scene."""
        chunk = products.mesh_chunk([(x, y, 0) for x, y, _ in SQUARE[0]], SQUARE[1])
        chunk.point_cloud = products.cloud_scene()[0].point_cloud.copy()
        L.Image.fromstring(bytes(range(48)) * 4, 8, 8, "RGB").save(self.path("photo.png"))
        sensor = chunk.addSensor()
        sensor.width, sensor.height = 8, 8
        calibration = sensor.calibration
        calibration.width, calibration.height = 8, 8
        calibration.fx = calibration.fy = 5
        calibration.cx, calibration.cy = 4, 4
        sensor.calibration = calibration
        camera = chunk.addCamera()
        camera.sensor = sensor
        photo = L.Photo()
        photo.path = self.path("photo.png")
        camera.photo = photo
        camera.transform = L.Matrix([[1, 0, 0, 5], [0, -1, 0, 5], [0, 0, -1, 20], [0, 0, 0, 1]])
        self.assertIs(chunk.model.setTexture(L.Image(2, 2, "RGB")), True)
        with open(project, "wb") as file:
            file.write(b"the project")
        products.project_path(chunk, project)
        return chunk

    def test_every_export_refuses_the_projects_files_and_replaces_another(self):
        planar = L.Matrix([[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]])
        exports = [
            ("exportModel", lambda chunk, path: chunk.exportModel(path, format="ply")),
            ("exportModel obj", lambda chunk, path: chunk.exportModel(path, format="obj")),
            ("exportPoints", lambda chunk, path: chunk.exportPoints(path, format="xyz")),
            ("exportCameras", lambda chunk, path: chunk.exportCameras(path)),
            ("exportOrthophoto", lambda chunk, path: chunk.exportOrthophoto(path, projection=planar, dx=0.5, dy=0.5)),
            ("exportDem", lambda chunk, path: chunk.exportDem(path, projection=planar, dx=0.5, dy=0.5,
                                                                crop_borders=False)),
            ("exportModelTiles", lambda chunk, path: chunk.exportModelTiles(path, pixel_size=0.5)),
            ("exportReport", lambda chunk, path: chunk.exportReport(path)),
            ("saveReference", lambda chunk, path: chunk.saveReference(path, "csv")),
            ("PointCloud.export", lambda chunk, path: chunk.point_cloud.export(path)),
            ("Model.saveTexture", lambda chunk, path: chunk.model.saveTexture(path)),
        ]
        fresh = {"exportModel": "m.ply", "exportModel obj": "m.obj", "exportPoints": "p.xyz",
                 "exportCameras": "c.xml", "exportOrthophoto": "o.tif", "exportDem": "d.tif",
                 "exportModelTiles": None, "exportReport": "r.pdf", "saveReference": "r.csv",
                 "PointCloud.export": "s.obj", "Model.saveTexture": "t.png"}
        os.makedirs(self.path("unpacked/chunk1"))
        os.symlink(self.path("m.lkz"), self.path("link.lkz"))
        for name, export in exports:
            # (the open project's file, the path the script names, the file it names in the refusal)
            targets = [
                ("m.lkz", self.path("m.lkz"), "m.lkz"),
                ("m.lkz", os.path.join(self.folder.name, ".", "unpacked", "..", "m.lkz"), "m.lkz"),
                # A link is named with the file it leads to.
                ("m.lkz", self.path("link.lkz"),
                 "link.lkz (a link to %s)" % os.path.realpath(self.path("m.lkz"))),
                ("unpacked/u.lkx", self.path("unpacked/chunk1/doc.xml"), "doc.xml"),
                ("m.lkz", self.path("photo.png"), "photo.png"),
            ]
            for project, target, named in targets:
                with self.subTest(export=name, target=os.path.relpath(target, self.folder.name)):
                    chunk = self.scene(self.path(project))
                    if not os.path.exists(target):
                        with open(target, "wb") as file:
                            file.write(b"chunk data")
                    with open(target, "rb") as file:
                        before = file.read()
                    kind = "a photo" if named == "photo.png" else "a file"
                    raises(self, RuntimeError, "%s is %s of the open project and cannot be replaced. "
                           "Choose another name." % (named, kind), export, chunk, target)
                    with open(target, "rb") as file:
                        self.assertEqual(file.read(), before)
            if fresh[name] is None:  # tiles are built from a dense cloud, which the scene has not
                continue
            with self.subTest(export=name, target="another file"):
                # A file that is none of the project's is replaced, as the script asked; the
                # texture page and material an earlier export left beside it, which the script does
                # not name, would be refused.
                chunk = self.scene(self.path("m.lkz"))
                for companion in ("m.jpg", "m.mtl"):
                    if os.path.exists(self.path(companion)):
                        os.remove(self.path(companion))
                with open(self.path(fresh[name]), "wb") as file:
                    file.write(b"old")
                self.assertIs(export(chunk, self.path(fresh[name])), True)
                with open(self.path(fresh[name]), "rb") as file:
                    self.assertNotIn(file.read(), (b"", b"old"))
                with open(self.path("m.lkz"), "rb") as file:
                    self.assertEqual(file.read(), b"the project")

    def test_a_raster_export_writes_only_the_name_it_was_given(self):
        """A name whose extension is not the format's is refused, never written under the format's
        name beside it over the file of that name."""
        planar = L.Matrix([[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]])
        chunk = self.scene(self.path("m.lkz"))
        with open(self.path("o2.tif"), "wb") as file:
            file.write(b"kept")
        for name in ("o2.obj", "o2"):
            with self.subTest(name=name):
                self.assertIs(chunk.exportOrthophoto(self.path(name), projection=planar, dx=0.5, dy=0.5), False)
                self.assertFalse(os.path.exists(self.path(name)))
        with open(self.path("o2.tif"), "rb") as file:
            self.assertEqual(file.read(), b"kept")
        self.assertIs(chunk.exportOrthophoto(self.path("o2.tif"), projection=planar, dx=0.5, dy=0.5), True)

        # The format's extension in another case or spelling is the format's: the file takes the
        # name given.
        for name in ("O2.TIF", "o2.tiff"):
            with self.subTest(name=name):
                self.assertIs(chunk.exportOrthophoto(self.path(name), projection=planar, dx=0.5, dy=0.5), True)
                self.assertTrue(os.path.exists(self.path(name)))

    def test_a_name_of_another_formats_extension_is_refused_naming_the_one_expected(self):
        """Any case and the format's usual spellings are the format's; a name of another kind is
        refused before anything is written, and so is a companion file that exists unnamed."""
        chunk = self.scene(self.path("m.lkz"))
        refused = [
            ("m.ply", lambda path: chunk.exportModel(path, format="obj"), ".obj"),
            ("m.stl", lambda path: chunk.exportModel(path, format="ply"), ".ply"),
            ("c.jpg", lambda path: chunk.exportCameras(path), ".xml"),
            ("p.obj", lambda path: chunk.exportPoints(path, format="xyz"), ".txt or .xyz"),
            ("s.ply", lambda path: chunk.point_cloud.export(path), ".obj"),
            ("r.txt", lambda path: chunk.exportReport(path), ".pdf"),
            ("r.xml", lambda path: chunk.saveReference(path, "csv"), ".txt or .csv"),
            ("r.txt", lambda path: chunk.saveReference(path, "xml"), ".xml"),
            ("r.csv", lambda path: chunk.saveReference(path, "tel"), ".tel"),
        ]
        with open(self.path("m.mtl"), "wb") as file:
            file.write(b"kept")
        for name, export, wanted in refused:
            with self.subTest(name=name):
                with self.assertRaises(RuntimeError) as raised:
                    export(self.path(name))
                self.assertEqual(str(raised.exception), "can't export %s: the name's extension is not the export "
                                 "format's; give the name the extension %s" % (name, wanted))
                self.assertFalse(os.path.exists(self.path(name)))
        # Spaces and dots at the end, which the file choosers drop, are named as the reason.
        for name, export, end, wanted in [("r.pdf ", chunk.exportReport, "a space", ".pdf"),
                                          ("r.pdf.", chunk.exportReport, "a dot", ".pdf"),
                                          ("e.obj  ", lambda path: chunk.exportModel(path, format="obj"),
                                           "a space", ".obj"),
                                          ("r.csv.", lambda path: chunk.saveReference(path, "csv"), "a dot",
                                           ".txt or .csv")]:
            with self.subTest(name=name):
                before = sorted(os.listdir(self.folder.name))
                with self.assertRaises(RuntimeError) as raised:
                    export(self.path(name))
                self.assertEqual(str(raised.exception), "can't export %s: the name ends in %s; give the name the "
                                 "extension %s at its end" % (name, end, wanted))
                self.assertEqual(sorted(os.listdir(self.folder.name)), before)
        for name, export in [("M.OBJ", lambda path: chunk.exportModel(path, format="obj")),
                             ("c.XML", lambda path: chunk.exportCameras(path)),
                             ("p.XYZ", lambda path: chunk.exportPoints(path, format="xyz")),
                             ("R.PDF", lambda path: chunk.exportReport(path)),
                             ("r.CSV", lambda path: chunk.saveReference(path, "csv")),
                             ("r2.txt", lambda path: chunk.saveReference(path, "csv")),
                             ("r.Xml", lambda path: chunk.saveReference(path, "xml"))]:
            with self.subTest(name=name):
                self.assertIs(projects.native_output(lambda: export(self.path(name)))[0], True)
                self.assertTrue(os.path.exists(self.path(name)))
        # The texture page beside a model, there already and not named, is not replaced.
        with open(self.path("tex.jpg"), "wb") as file:
            file.write(b"kept")
        with self.assertRaises(RuntimeError) as raised:
            chunk.exportModel(self.path("tex.ply"), format="ply")
        self.assertEqual(str(raised.exception), "tex.jpg already exists and the export would replace it beside "
                         "the file named. Move it away or choose another name.")
        self.assertFalse(os.path.exists(self.path("tex.ply")))
        for kept in ("m.mtl", "tex.jpg"):
            with open(self.path(kept), "rb") as file:
                self.assertEqual(file.read(), b"kept")

    def test_a_name_with_no_room_to_be_written_is_refused_with_the_reason(self):
        """A writer writes under a longer name first (14 bytes more) in a staging folder beside the
        target: the longest name and path with room for that are written, one byte more is refused
        naming the system's reason before anything is written."""
        chunk = self.scene(self.path("m.lkz"))
        longest = os.pathconf(self.folder.name, "PC_NAME_MAX") - 14
        exports = [(".obj", lambda path: chunk.exportModel(path, format="obj")),
                   (".ply", lambda path: chunk.exportPoints(path, format="ply")),
                   (".pdf", chunk.exportReport),
                   (".txt", lambda path: chunk.saveReference(path, "csv"))]
        for extension, export in exports:
            with self.subTest(extension=extension):
                fits = self.path("x" * (longest - len(extension)) + extension)
                self.assertIs(projects.native_output(lambda: export(fits))[0], True)
                self.assertTrue(os.path.exists(fits))
                name = "y" * (longest + 1 - len(extension)) + extension
                raises(self, RuntimeError, "%s can't be written: File name too long. The name is %d bytes long; "
                       "at most %d can be written here, since a file is written under a longer name first. "
                       "Choose a shorter name." % (name, longest + 1, longest), export, self.path(name))
                self.assertFalse(os.path.exists(self.path(name)))
        # A tiled export writes its blocks, "<name>-<column>-<row>.<extension>", never the name given:
        # the first block's name is the one measured.
        planar = L.Matrix([[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]])
        tiled = [(".xyz", lambda path: chunk.exportPoints(path, format="xyz", blockw=5, blockh=5)),
                 (".tif", lambda path: chunk.exportOrthophoto(path, projection=planar, dx=0.5, dy=0.5, blockw=8,
                                                              blockh=8))]
        for extension, export in tiled:
            with self.subTest(tiled=extension):
                stem = "t" * (longest - 4 - len(extension))
                self.assertIs(projects.native_output(lambda: export(self.path(stem + extension)))[0], True)
                self.assertTrue([f for f in os.listdir(self.folder.name) if f.startswith(stem + "-")])
                stem += "u"
                raises(self, RuntimeError, "%s-0-0%s can't be written: File name too long. The name is %d bytes "
                       "long; at most %d can be written here, since a file is written under a longer name first. "
                       "Choose a shorter name." % (stem, extension, longest + 1, longest), export,
                       self.path(stem + extension))
                self.assertFalse([f for f in os.listdir(self.folder.name) if f.startswith(stem)])
        # A path: the staging folder takes "/.", the name's first 100 bytes and ".XXXXXX" more.
        name = "m" * 100 + ".ply"
        longest_path = os.pathconf(self.folder.name, "PC_PATH_MAX") - 1 - (9 + 100) - 14
        deep = self.folder.name
        while len(deep) + 1 + len(name) < longest_path:
            deep = os.path.join(deep, "d" * min(200, longest_path - len(deep) - len(name) - 2))
        os.makedirs(deep)
        fits = os.path.join(deep, name)
        self.assertEqual(len(fits), longest_path)
        self.assertIs(projects.native_output(lambda: chunk.exportPoints(fits, format="ply"))[0], True)
        self.assertTrue(os.path.exists(fits))
        raises(self, RuntimeError, "m%s can't be written: File name too long. Its path is %d bytes long; at most %d "
               "can be written, since a file is written under a longer name first. Choose a shorter name or "
               "folder." % (name, longest_path + 1, longest_path),
               lambda: chunk.exportPoints(os.path.join(deep, "m" + name), format="ply"))
        self.assertFalse(os.path.exists(os.path.join(deep, "m" + name)))


if __name__ == "__main__":
    unittest.main()
