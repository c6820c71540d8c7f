"""The module's value types Matrix, Calibration and Image, loaded as an extension by python3.11."""

import contextlib
import gc
import io
import os
import random
import resource
import signal
import struct
import tempfile
import unittest

import Lumakorde
import lumak_testing as testing

M = Lumakorde.Matrix
V = Lumakorde.Vector
Calibration = Lumakorde.Calibration
Image = Lumakorde.Image


def raises(case, error, text, call, *args, **kwargs):
    """assertRaises that also checks the exception's exact class and text."""
    with case.assertRaises(error) as caught:
        call(*args, **kwargs)
    case.assertIs(type(caught.exception), error)
    case.assertEqual(str(caught.exception), text)


def rows_of(m):
    rows, columns = m.size
    return [[m[i, j] for j in range(columns)] for i in range(rows)]


def assert_near_identity(case, m, tolerance):
    rows, columns = m.size
    case.assertEqual(rows, columns)
    for i in range(rows):
        for j in range(columns):
            case.assertAlmostEqual(m[i, j], 1.0 if i == j else 0.0, delta=tolerance)


class MatrixTest(unittest.TestCase):
    def test_empty_matrix(self):
        m = M()
        self.assertEqual((m.size, len(m), repr(m), m.det()), ((0, 0), 0, "Matrix()", 0.0))
        self.assertEqual(M([]).size, (0, 0))
        self.assertEqual((M([[]]).size, repr(M([[]]))), ((1, 0), "Matrix()"))
        self.assertEqual(M().inv().size, (0, 0))

    def test_construction_refusals(self):
        raises(self, TypeError, "numeric sequences have different sizes", M, [[1, 2], [3]])
        for bad in (5, [1, 2], [["a"]], None):
            with self.subTest(bad=bad):
                raises(self, TypeError, "expected a sequence of numeric sequences", M, bad)

    def test_determinants_and_inverses_of_known_matrices(self):
        cases = [
            ([[4]], 4.0, [[0.25]]),
            ([[1, 2], [3, 4]], -2.0, [[-2, 1], [1.5, -0.5]]),
            ([[2, 0, 1], [1, 3, 2], [1, 1, 2]], 6.0, [[4 / 6, 1 / 6, -3 / 6], [0, 0.5, -0.5], [-2 / 6, -2 / 6, 1]]),
            ([[1, 0, 0, 5], [0, 2, 0, 0], [0, 0, 4, 0], [0, 0, 0, 1]], 8.0,
             [[1, 0, 0, -5], [0, 0.5, 0, 0], [0, 0, 0.25, 0], [0, 0, 0, 1]]),
            ([[0, 1, 0, 0], [1, 0, 0, 0], [0, 0, 0, 1], [0, 0, 1, 0]], 1.0,
             [[0, 1, 0, 0], [1, 0, 0, 0], [0, 0, 0, 1], [0, 0, 1, 0]]),
        ]
        for values, det, inverse in cases:
            with self.subTest(values=values):
                m = M(values)
                self.assertEqual(m.det(), det)
                for got, want in zip(sum(rows_of(m.inv()), []), sum(inverse, [])):
                    self.assertAlmostEqual(got, want, delta=1e-12)

    def test_random_well_conditioned_inverses(self):
        rng = random.Random(7)
        for n in (3, 4):
            for _ in range(20):
                values = [[(4.0 if i == j else 0.0) + rng.uniform(-1, 1) for j in range(n)] for i in range(n)]
                m = M(values)
                with self.subTest(n=n, values=values):
                    assert_near_identity(self, m.inv() * m, 1e-12)

    def test_singular_inverses_are_zero(self):
        for values in ([[1, 2, 3], [2, 4, 6], [0, 0, 1]], [[1] * 4] * 4):
            self.assertEqual(sum(rows_of(M(values).inv()), []), [0.0] * len(values) ** 2)

    def test_det_and_inv_refuse_other_shapes(self):
        for size in ((5, 5), (2, 3)):
            m = M()
            m.size = size
            for name in ("det", "inv"):
                with self.subTest(size=size, name=name):
                    raises(self, AttributeError,
                           "Matrix.%s(): only square matrices up to 4x4 size are supported" % name,
                           getattr(m, name))

    def test_transpose_rows_and_columns(self):
        m = M([[1, 2, 3], [4, 5, 6]])
        self.assertEqual(rows_of(m.t()), [[1, 4], [2, 5], [3, 6]])
        self.assertEqual((list(m.row(1)), list(m.col(2))), ([4, 5, 6], [3, 6]))
        for call in (lambda: m.row(2), lambda: m.col(-1), lambda: m.col(3)):
            raises(self, IndexError, "out of range index", call)
        self.assertEqual(M([[]]).t().size, (0, 1))

    def test_homogeneous_transforms(self):
        t = M.translation([1, 2, 3])
        self.assertEqual(t.size, (4, 4))
        self.assertEqual(list(t.mulp(V((0, 0, 0)))), [1, 2, 3])
        self.assertEqual(list(t.mulv(V((4, 5, 6)))), [4, 5, 6])
        self.assertEqual(list(M([[1, 0, 0, 1], [0, 1, 0, 2], [0, 0, 2, 0]]).mulp(V((1, 1, 1)))), [1.0, 1.5])
        flat = M([[1, 0, 0, 1], [0, 1, 0, 2], [0, 0, 1, 3], [0, 0, 0, 0]])
        self.assertEqual(list(flat.mulp(V((1, 1, 1)))), [0, 0, 0])
        self.assertEqual(rows_of(M.diag([1, 2, 3])), [[1, 0, 0], [0, 2, 0], [0, 0, 3]])
        raises(self, AttributeError, "matrix * vector: vector length does not match matrix row size minus 1",
               M.diag([1, 2, 3]).mulp, V((1, 2, 3)))
        raises(self, AttributeError, "Matrix.diag(): expected a Vector object or list of floats as a parameter",
               M.diag, 5)
        raises(self, AttributeError,
               "Matrix.translation(): expected a Vector object or list of floats as a parameter", M.translation)
        self.assertRaises(TypeError, t.mulp, (0, 0, 0))

    def test_homogeneous_transforms_need_a_row(self):
        m = M()
        m.size = (0, 4)
        for name in ("mulp", "mulv"):
            with self.subTest(name=name):
                raises(self, AttributeError, "matrix * vector: matrix has no rows", getattr(m, name), V((1, 2, 3)))

    def test_element_and_flat_access(self):
        m = M([[1, 2], [3, 4]])
        self.assertEqual((m[0, 1], list(m), len(m)), (2.0, [1, 2, 3, 4], 4))
        m[1, 0] = 7
        m[0, 0] = 1.5
        self.assertEqual(list(m), [1.5, 2, 7, 4])
        refusals = [
            (TypeError, "expected tuple of indices", lambda: m[1]),
            (TypeError, "tuple must contain 2 indices", lambda: m[0, 0, 0]),
            (TypeError, "invalid index", lambda: m[2, 0]),
            (TypeError, "invalid index", lambda: m[0, -1]),
            (TypeError, "invalid index", lambda: m["a", 0]),
            (TypeError, "expected floating point value", lambda: m.__setitem__((0, 0), "x")),
            (TypeError, "expected floating point value", lambda: m.__setitem__((9, 9), "x")),
            (TypeError, "invalid index", lambda: m.__setitem__((9, 9), 1)),
        ]
        for error, text, call in refusals:
            with self.subTest(text=text):
                raises(self, error, text, call)
        self.assertEqual(list(m), [1.5, 2, 7, 4])

    def test_representation(self):
        self.assertEqual(repr(M([[1, 2], [3, 4]])), "Matrix([[1.0, 2.0],\n       [3.0, 4.0]])")

    def test_size_assignment(self):
        m = M([[1, 2], [3, 4]])
        m.size = (1, 3)
        self.assertEqual((m.size, rows_of(m)), ((1, 3), [[1, 2, 3]]))
        m.size = (2, -1)
        self.assertEqual((m.size, len(m)), ((2, 0), 0))
        m.size = (2, 2)
        self.assertEqual(list(m), [0, 0, 0, 0])
        refusals = [
            (TypeError, "expected a tuple value", [1, 2]),
            (TypeError, "tuple must contain 2 indices", (1, 2, 3)),
            (TypeError, "integer value expected", (1.5, 2)),
            # Sides whose product overflows 32 bits, or that do not fit a side at all.
            (ValueError, "matrix size out of range", (2 ** 31, 1)),
            (ValueError, "matrix size out of range", (2 ** 70, 2 ** 70)),
            (ValueError, "matrix size out of range: at most 16777216 elements", (2 ** 31 - 1, 2 ** 31 - 1)),
        ]
        for error, text, value in refusals:
            with self.subTest(value=value):
                raises(self, error, text, setattr, m, "size", value)
        self.assertEqual(m.size, (2, 2))
        with self.assertRaises(TypeError):
            del m.size

    def test_arithmetic(self):
        a = M([[1, 2], [3, 4]])
        b = M([[0, 1], [1, 0]])
        self.assertEqual(rows_of(a + b), [[1, 3], [4, 4]])
        self.assertEqual(rows_of(a - b), [[1, 1], [2, 4]])
        self.assertEqual(rows_of(a * b), [[2, 1], [4, 3]])
        self.assertEqual(rows_of(a * 2), rows_of(2 * a))
        self.assertEqual(rows_of(a * 0.5), [[0.5, 1], [1.5, 2]])
        self.assertEqual(list(a * V((1, 1))), [3, 7])
        self.assertEqual(rows_of(M([[1, 2, 3]]) * M([[1], [2], [3]])), [[14]])
        refusals = [
            (TypeError, "unsupported types", lambda: a * "x"),
            (AttributeError, "invalid arguments", lambda: a + V((1, 2))),
            (AttributeError, "matrices have different dimensions", lambda: a - M([[1, 2]])),
            (AttributeError, "invalid size of matrices", lambda: a * M([[1, 2]])),
            (AttributeError, "matrix * vector: vector length does not match matrix row size", lambda: a * V((1,))),
        ]
        for error, text, call in refusals:
            with self.subTest(text=text):
                raises(self, error, text, call)
        self.assertNotEqual(M([[1]]), M([[1]]))

    def test_copies_and_zero(self):
        a = M([[1, 2], [3, 4]])
        for copy in (a.copy(), a.__copy__()):
            copy[0, 0] = 9
            self.assertEqual(a[0, 0], 1)
        a.zero()
        self.assertEqual(list(a), [0, 0, 0, 0])

        class Sub(M):
            pass

        self.assertEqual(Sub([[1, 2]]).det.__doc__.split("\n")[0], "det()")
        self.assertEqual(list(Sub([[1, 2]]) * 2), [2, 4])
        self.assertTrue(M.__doc__.startswith("m-by-n matrix"))


class CalibrationTest(unittest.TestCase):
    COEFFICIENTS = ("fx", "fy", "cx", "cy", "skew", "k1", "k2", "k3", "k4", "p1", "p2")

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.folder.cleanup()

    def path(self, name):
        return os.path.join(self.folder.name, name)

    def pinhole(self):
        c = Calibration()
        c.width, c.height = 1000, 800
        c.fx = c.fy = 1000
        c.cx, c.cy = 500, 400
        return c

    def assertSameCalibration(self, a, b, relative=0.0):
        self.assertEqual((a.type, a.width, a.height), (b.type, b.width, b.height))
        for name in self.COEFFICIENTS:
            x, y = getattr(a, name), getattr(b, name)
            self.assertLessEqual(abs(x - y), relative * max(1.0, abs(x)), name)

    def test_new_calibration(self):
        c = Calibration()
        self.assertIs(c.type, Lumakorde.Sensor.Type.Frame)
        self.assertEqual((c.width, c.height), (0, 0))
        self.assertEqual([getattr(c, name) for name in self.COEFFICIENTS], [0.0] * 11)

    def test_attributes(self):
        c = Calibration()
        for i, name in enumerate(self.COEFFICIENTS):
            setattr(c, name, i + 0.5)
        c.width, c.height = 7, 2 ** 40
        self.assertEqual([getattr(c, name) for name in self.COEFFICIENTS], [i + 0.5 for i in range(11)])
        self.assertEqual((c.width, c.height), (7, 2 ** 40))
        c.type = Lumakorde.Sensor.Type.Fisheye
        self.assertIs(c.type, Lumakorde.Sensor.Type.Fisheye)
        for name, value in (("width", -1), ("height", 1.5), ("width", "7"), ("k1", "x"), ("fx", None)):
            with self.subTest(name=name, value=value):
                raises(self, TypeError, "argument not a number", setattr, c, name, value)
        self.assertRaises(TypeError, setattr, c, "type", 2)
        self.assertEqual((c.width, c.k1, c.fx), (7, 5.5, 0.5))

    def test_projection(self):
        c = self.pinhole()
        self.assertEqual(list(c.project((0.1, 0.2, 1))), [600, 600])
        self.assertEqual(list(c.project(V((0.2, 0.4, 2)))), [600, 600])
        for got, want in zip(c.unproject((600, 600)), (0.1, 0.2, 1)):
            self.assertAlmostEqual(got, want, delta=1e-12)
        self.assertEqual(list(c.error((0.1, 0.2, 1), c.project((0.1, 0.2, 1)))), [0, 0])
        self.assertEqual(list(c.error((0.1, 0.2, 1), (590, 601))), [10, -1])
        self.assertIsNone(c.project((0, 0, -1)))
        self.assertIsNone(c.project((1, 1, 0)))
        c.type = Lumakorde.Sensor.Type.Fisheye
        self.assertEqual(len(c.project((0, 0, -1))), 2)
        raises(self, TypeError, "expected 3 component vector", c.project, (1, 2))
        raises(self, TypeError, "expected 2 component vector", c.unproject, (1, 2, 3))
        self.assertRaises(TypeError, c.error, (1, 2, 3))

    def test_distorted_projection_is_undone(self):
        c = self.pinhole()
        c.k1, c.k2, c.p1, c.p2 = -0.1, 0.02, 1e-3, -2e-3
        point = c.unproject(c.project((0.1, -0.15, 1)))
        for got, want in zip(point, (0.1, -0.15, 1)):
            self.assertAlmostEqual(got, want, delta=1e-9)

    def test_xml_round_trip_and_format_names(self):
        c = self.pinhole()
        c.k1, c.k2, c.k3, c.k4, c.p1, c.p2, c.skew = 0.1, -0.02, 0.003, -0.0004, 1e-4, -2e-4, 0.5
        path = self.path("calibration.xml")
        self.assertTrue(c.save(path))
        loaded = Calibration()
        self.assertTrue(loaded.load(path))
        self.assertSameCalibration(c, loaded)
        other = Calibration()
        self.assertFalse(other.load(path, "XML"))
        self.assertFalse(other.load(path, format="Xml"))
        self.assertSameCalibration(other, Calibration())
        self.assertFalse(other.load(self.path("missing.xml")))

    def test_fisheye_xml_loads_but_reports_false(self):
        c = self.pinhole()
        c.type = Lumakorde.Sensor.Type.Fisheye
        path = self.path("fisheye.xml")
        self.assertTrue(c.save(path, "xml"))
        loaded = Calibration()
        self.assertFalse(loaded.load(path))
        self.assertIs(loaded.type, Lumakorde.Sensor.Type.Fisheye)
        self.assertEqual(loaded.fx, 1000)

    def test_values_that_do_not_read_leave_the_object_as_it_was(self):
        path = self.path("calibration.xml")
        self.assertTrue(self.pinhole().save(path))
        with open(path) as f:
            text = f.read()
        for value in ("abc", "", "nan", "1e999"):
            with self.subTest(value=value):
                start = text.index("<fx>") + 4
                with open(path, "w") as f:
                    f.write(text[:start] + value + text[text.index("</fx>"):])
                loaded = Calibration()
                loaded.k1 = 0.5
                self.assertFalse(loaded.load(path))
                expected = Calibration()
                expected.k1 = 0.5
                self.assertSameCalibration(loaded, expected)

    def test_outside_formats_round_trip(self):
        # Values the text formats hold exactly at their printed precision.
        c = Calibration()
        c.width, c.height = 4000, 3000
        c.fx = c.fy = 3200
        c.cx, c.cy = 2000, 1500
        for name in ("australis", "photomodeler", "calibcam", "calcam"):
            with self.subTest(format=name):
                path = self.path("camera." + name)
                self.assertTrue(c.save(path, name, focal_length=16, pixel_size=(0.005, 0.005), label="lens"))
                loaded = Calibration()
                loaded.k1 = 0.5
                self.assertTrue(loaded.load(path, name))
                self.assertSameCalibration(c, loaded, 1e-9)
                unchanged = self.pinhole()
                self.assertFalse(unchanged.load(self.path("calibration.none"), name))
                self.assertSameCalibration(unchanged, self.pinhole())
        # A term given twice holds two values: refused, naming the term and its line.
        path = self.path("camera.photomodeler")
        with open(path, newline="") as f:
            lines = f.read().split("\r\n")
        at = next(i for i, line in enumerate(lines) if line.startswith("F "))
        with open(path, "w", newline="") as f:
            f.write("\r\n".join(lines[:at + 1] + ["F        = 4.00908 ;"] + lines[at + 1:]))
        said = io.StringIO()
        with contextlib.redirect_stdout(said):
            self.assertIs(Calibration().load(path, "photomodeler"), False)
        self.assertEqual(said.getvalue(), "can't load calibration: line %d: the term F is given a second time (%s)\n"
                         % (at + 2, path))

    def test_outside_format_defaults(self):
        c = self.pinhole()
        path = self.path("camera.txt")
        self.assertTrue(c.save(path, "photomodeler"))
        with open(path) as text:
            self.assertIn("F        = 50 ;", text.read())
        # A pixel size with a zero component counts as not given: the full-frame diagonal's.
        c.width, c.height = 3600, 2400
        for pixel_size in ((0, 0.005), None):
            with self.subTest(pixel_size=pixel_size):
                arguments = {} if pixel_size is None else {"pixel_size": pixel_size}
                self.assertTrue(c.save(path, "australis", **arguments))
                with open(path) as text:
                    self.assertIn("0.01", text.read().split("Pixel Size (mm)")[1].split("\n")[1])
        raises(self, TypeError, "expected 2 component vector", c.save, path, "australis", 0, (1, 2, 3))

    def test_unknown_format_creates_no_file(self):
        path = self.path("never.txt")
        self.assertFalse(self.pinhole().save(path, "opencv"))
        self.assertFalse(self.pinhole().load(path, "opencv"))
        self.assertFalse(os.path.exists(path))
        self.assertFalse(self.pinhole().save(self.path("no/folder.xml")))

    def test_a_save_is_whole_or_nothing_and_a_false_says_why(self):
        c = self.pinhole()
        os.mkdir(self.path("folder"))
        cases = [
            (self.path("folder"), "xml", "Is a directory"),
            (self.path("no/c.xml"), "xml", "No such file or directory"),
            (self.path("c.zz"), "zz", "unknown format zz"),
        ]
        # Root writes into a folder without write bits.
        if os.geteuid() != 0:
            os.mkdir(self.path("locked"), 0o500)
            cases.append((self.path("locked/c.xml"), "xml", "Permission denied"))
        for path, format, why in cases:
            with self.subTest(path=path, format=format):
                said = io.StringIO()
                with contextlib.redirect_stdout(said):
                    self.assertIs(c.save(path, format), False)
                self.assertEqual(said.getvalue(), "can't save calibration: %s (%s)\n" % (why, path))
        # A disk that fills up stands in as a file size limit: the earlier file stays whole.
        path = self.path("full.xml")
        with open(path, "w") as earlier:
            earlier.write("earlier")
        for format in ("xml", "australis"):
            with self.subTest(format=format):
                previous = resource.getrlimit(resource.RLIMIT_FSIZE)
                handler = signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
                resource.setrlimit(resource.RLIMIT_FSIZE, (64, previous[1]))
                said = io.StringIO()
                try:
                    with contextlib.redirect_stdout(said):
                        saved = c.save(path, format)
                finally:
                    resource.setrlimit(resource.RLIMIT_FSIZE, previous)
                    signal.signal(signal.SIGXFSZ, handler)
                self.assertIs(saved, False)
                self.assertEqual(said.getvalue(), "can't save calibration: File too large (%s)\n" % path)
                with open(path) as kept:
                    self.assertEqual(kept.read(), "earlier")
        self.assertEqual(sorted(os.listdir(self.folder.name)), sorted(["folder", "full.xml"] + (
            ["locked"] if os.geteuid() != 0 else [])))
        self.assertIs(c.save(path), True)
        back = Calibration()
        self.assertIs(back.load(path), True)
        self.assertEqual(back.fx, 1000)

    def test_copy_through_creator_and_subclass(self):
        class Sub(Calibration):
            pass

        s = Sub()
        s.fx = 2
        self.assertEqual((s.fx, s.type), (2, Lumakorde.Sensor.Type.Frame))
        self.assertTrue(Calibration.__doc__.startswith("Calibration object contains camera calibration"))
        self.assertRaises(TypeError, Calibration().load)


def pixels(image):
    return [image[x, y] for y in range(image.height) for x in range(image.width)]


class ImageTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.folder.cleanup()

    def path(self, name):
        return os.path.join(self.folder.name, name)

    def test_empty_image(self):
        image = Image()
        self.assertEqual((image.width, image.height, image.cn, image.channels, image.data_type, len(image)),
                         (0, 0, 0, "", "", 0))
        for result in (image.copy(), image.tostring(), image.resize(2, 2), image.convert("RGB")):
            self.assertIsNone(result)
        self.assertEqual(repr(image), "<Image '0x0x0'>")
        raises(self, IndexError, "out of range index", lambda: image[0, 0])
        raises(self, TypeError, "tuple must contain 2 indices", lambda: image[0])

    def test_empty_image_save_leaves_the_target_alone(self):
        path = self.path("kept.png")
        self.assertFalse(Image().save(path))
        self.assertFalse(os.path.exists(path))
        self.assertTrue(Image(2, 2, "RGB").save(path))
        with open(path, "rb") as f:
            before = f.read()
        self.assertFalse(Image().save(path))
        with open(path, "rb") as f:
            self.assertEqual(f.read(), before)

    def test_construction(self):
        image = Image(4, 2, "RGB")
        self.assertEqual((image.cn, image.channels, image.data_type, len(image), repr(image)),
                         (3, "RGB", "U8", 8, "<Image '4x2x3U8'>"))
        wide = Image(4, 2, "BGRX", "U16")
        self.assertEqual((wide.cn, wide.channels), (4, "BGR "))
        self.assertEqual(Image(1, 1, "rgbai").channels, "RGBAI")
        self.assertEqual(Image(1, 1, "RGR").channels, " GR")
        # A new buffer starts cleared.
        for data_type, size in (("U8", 1), ("U16", 2), ("F32", 4)):
            self.assertEqual(Image(33, 17, "RGBA", data_type).tostring(), bytes(33 * 17 * 4 * size))
        for args in ((-1, 2, "RGB"), (2, 2, ""), (2, 2, "RGB", "U32")):
            with self.subTest(args=args):
                self.assertRaises(ValueError, Image, *args)
        # Refused by its size before anything is allocated.
        raises(self, ValueError, "width out of range: 0 to 1048576", Image, 2 ** 31 - 1, 2 ** 31 - 1, "RGB", "F32")

    def test_string_round_trips(self):
        cases = [("U8", "B", [0, 1, 127, 255]), ("U16", "H", [0, 1, 40000, 65535]),
                 ("F32", "f", [0.0, -1.5, 3.25, 2.0 ** 100])]
        for data_type, code, samples in cases:
            with self.subTest(data_type=data_type):
                values = (samples * 6)[:24]
                data = struct.pack("=%d%s" % (len(values), code), *values)
                image = Image.fromstring(data, 4, 2, "RGB", data_type)
                self.assertEqual((image.width, image.height, image.data_type), (4, 2, data_type))
                self.assertEqual(image.tostring(), data)
                self.assertEqual(image[1, 0], tuple(values[3:6]))
                self.assertEqual(image.copy().tostring(), data)
        self.assertEqual(Image.fromstring("abcdef", 2, 1, "RGB").tostring(), b"abcdef")

    def test_fromstring_refusals(self):
        refusals = [
            ("wrong buffer size", bytes(24), 4, 2, "RGB", "U16"),
            ("wrong buffer size", bytes(24), -4, -2, "RGB", "U8"),
            ("wrong buffer size", bytes(0), -4, 0, "RGB", "U8"),
            # The four-factor product wraps to 24 in 64 bits when unchecked.
            ("wrong buffer size", bytes(24), 2 ** 31 - 1, 2 ** 31 - 1, "R" * 2 ** 10, "F32"),
            ("wrong buffer size", bytes(4), 1, 1, "R", "U32"),
            ("unsupported data type", b"", 1, 1, "R", "U32"),
        ]
        for text, *args in refusals:
            with self.subTest(args=args[1:]):
                raises(self, ValueError, text, Image.fromstring, *args)
        self.assertEqual(Image.fromstring(bytes(48), 4, 2, "RGB", "U16").data_type, "U16")

    def test_pixels(self):
        image = Image(4, 2, "RGB")
        image[3, 1] = (256, 1, -1)
        self.assertEqual(image[3, 1], (0, 1, 255))
        words = Image(1, 1, "RGB", "U16")
        words[0, 0] = [65536 + 7, 65535, -1]
        self.assertEqual(words[0, 0], (7, 65535, 65535))
        floats = Image(1, 1, "I", "F32")
        floats[0, 0] = (0.5,)
        self.assertEqual(floats[0, 0], (0.5,))
        refusals = [
            (IndexError, "out of range index", lambda: image[1, 3]),
            (IndexError, "out of range index", lambda: image[-1, 0]),
            (TypeError, "tuple must contain 2 indices", lambda: image[1]),
            (TypeError, "tuple must contain 2 indices", lambda: image[1, 1, 1]),
            (TypeError, "expected tuple of numbers", lambda: image.__setitem__((0, 0), (1, 2))),
            (TypeError, "expected tuple of numbers", lambda: image.__setitem__((0, 0), (1, 2, 1.5))),
            (TypeError, "expected tuple of numbers", lambda: image.__setitem__((0, 0), 5)),
            (IndexError, "out of range index", lambda: image.__setitem__((4, 0), (1, 2, 3))),
        ]
        for error, text, call in refusals:
            with self.subTest(text=text):
                raises(self, error, text, call)

    def test_files_round_trip(self):
        cases = [("png", "U8"), ("png", "U16"), ("tif", "U8"), ("tif", "U16"), ("tif", "F32"), ("exr", "F32")]
        rng = random.Random(3)
        for extension, data_type in cases:
            with self.subTest(extension=extension, data_type=data_type):
                source = Image(5, 3, "RGB", data_type)
                top = 255 if data_type == "U8" else 65535
                for y in range(3):
                    for x in range(5):
                        source[x, y] = ([rng.random() * 100 for _ in range(3)] if data_type == "F32" else
                                        [rng.randint(0, top) for _ in range(3)])
                path = self.path("image." + extension)
                self.assertTrue(source.save(path))
                # EXR keeps its channels sorted by name: ask for the order written.
                loaded = Image.open(path, datatype=data_type, channels="RGB")
                self.assertEqual((loaded.width, loaded.height, loaded.channels), (5, 3, "RGB"))
                self.assertEqual(pixels(loaded), pixels(source))
        self.assertFalse(Image(2, 2, "RGB").save(self.path("image.unknown")))
        self.assertFalse(os.path.exists(self.path("image.unknown")))
        self.assertIsNone(Image.open(self.path("missing.png")))
        self.assertIsNone(Image.open(self.path("image.png"), datatype="U32"))
        self.assertIsNone(Image.open(self.path("image.png"), layer=3))
        self.assertEqual(Image.open(self.path("image.png"), channels="I").cn, 1)

    def test_convert_and_resize(self):
        image = Image.fromstring(bytes(range(24)), 4, 2, "RGB")
        gray = image.convert("RGB", "F32")
        self.assertEqual((gray.data_type, gray.channels), ("F32", "RGB"))
        self.assertAlmostEqual(gray[1, 0][0], 3 / 255, delta=1e-6)
        self.assertEqual(image.convert("BGR")[0, 0], (2, 1, 0))
        self.assertIsNone(image.convert("RGB", "U32"))
        half = image.resize(2, 1)
        self.assertEqual((half.width, half.height, half.channels), (2, 1, "RGB"))
        self.assertEqual(half[0, 0], (7, 8, 9))
        empty = image.resize(0, 10)
        self.assertEqual((type(empty), empty.width), (Image, 0))
        self.assertRaises(ValueError, image.resize, -2, 1)

    def calibration(self, width, height):
        c = Calibration()
        c.width, c.height = width, height
        c.fx = c.fy = 50
        c.cx, c.cy = width / 2, height / 2
        return c

    def test_undistort(self):
        rng = random.Random(5)
        data = bytes(rng.randrange(256) for _ in range(16 * 12 * 3))
        image = Image.fromstring(data, 16, 12, "BGR")
        # The last row and column lie on the border that bilinear sampling treats as outside.
        inside = [(x, y) for y in range(11) for x in range(15)]
        result = image.undistort(self.calibration(16, 12))
        self.assertEqual((result.width, result.height, result.channels), (16, 12, "RGB"))
        self.assertEqual([result[p] for p in inside], [image[p] for p in inside])
        self.assertEqual(result[15, 3], (0, 0, 0))
        # Off-centre principal point kept when asked: still the identity mapping.
        c = self.calibration(16, 12)
        c.cx, c.fy = 5, 40
        kept = image.undistort(c, center_principal_point=False, square_pixels=False)
        self.assertEqual([kept[p] for p in inside], [image[p] for p in inside])
        self.assertNotEqual(image.undistort(c).tostring(), result.tostring())
        raises(self, TypeError, "source image should contain 3 color channels", Image(2, 2, "I").undistort)
        raises(self, TypeError, "source image should contain 3 color channels", Image().undistort)
        raises(self, TypeError, "expected Calibration object", image.undistort)
        self.assertRaises(TypeError, image.undistort, M())

    def test_warp(self):
        rng = random.Random(9)
        data = bytes(rng.randrange(256) for _ in range(16 * 12))
        image = Image.fromstring(data, 16, 12, "I")
        pose = M([[0, -1, 0, 5], [1, 0, 0, 2], [0, 0, 1, 1], [0, 0, 0, 1]])
        c = self.calibration(16, 12)
        result = image.warp(c, pose, c, pose)
        self.assertEqual((result.width, result.height, result.cn), (16, 12, 1))
        # The last row and column lie on the border that bilinear sampling treats as outside.
        inside = [(x, y) for y in range(11) for x in range(15)]
        self.assertEqual([result[p] for p in inside], [image[p] for p in inside])
        self.assertEqual(image.warp(c, pose, self.calibration(8, 6), pose).width, 8)
        raises(self, TypeError, "expected 4x4 matrix", image.warp, c, M.diag([1, 1, 1]), c, pose)
        raises(self, TypeError, "expected 4x4 matrix", image.warp, c, pose, c)
        self.assertRaises(TypeError, image.warp, pose, pose, c, pose)
        self.assertIsNone(Image().warp(c, pose, c, pose))

    def test_images_give_their_records_back(self):
        gc.collect()
        before = testing.live_records()
        for _ in range(3):
            image = Image.fromstring(bytes(12), 2, 2, "RGB")
            image.copy().resize(1, 1).convert("I", "F32").tostring()
            image.undistort(CalibrationTest.pinhole(None))
            image.warp(Calibration(), M.diag([1] * 4), Calibration(), M.diag([1] * 4))
            for cls in (Lumakorde.Mask, Lumakorde.Thumbnail):
                stored = cls()
                stored.setImage(image)
                stored.copy().image()
            del stored
            (M([[1, 2], [3, 4]]).inv() * M.translation([1]) + M.diag([1, 1])).t()
            try:
                M([[1]]).det() + M([[1, 2]]).det()
            except AttributeError:
                pass
            del image
            gc.collect()
        self.assertEqual(testing.live_records(), before)


class StoredImageTest(unittest.TestCase):
    """Mask and Thumbnail: the same surface over a camera's stored, encoded images."""

    KINDS = [(Lumakorde.Mask, testing.camera_mask, "I"), (Lumakorde.Thumbnail, testing.camera_thumbnail, "RGB")]

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.folder.cleanup()

    def test_empty_and_refused_images(self):
        for cls, _, _ in self.KINDS:
            with self.subTest(cls=cls):
                self.assertIsNone(cls().image())
                self.assertIsNone(cls().copy().image())
                for image in (Image(8, 8, "RGB", "F32"), Image(8, 8, "RGB", "U16"), Image()):
                    raises(self, TypeError, "setImage(): 8bpc color depth required", cls().setImage, image)
                self.assertRaises(TypeError, cls().setImage, V((1, 2)))

    def test_load_and_set(self):
        rgb = Image.fromstring(bytes(range(10, 10 + 6 * 4 * 3)), 6, 4, "RGB")
        path = os.path.join(self.folder.name, "colour.png")
        self.assertTrue(rgb.save(path))
        for cls, _, channels in self.KINDS:
            with self.subTest(cls=cls):
                stored = cls()
                self.assertTrue(stored.load(path))
                image = stored.image()
                self.assertEqual((image.width, image.height, image.data_type, image.channels), (6, 4, "U8", channels))
                if channels == "RGB":
                    self.assertEqual(image.tostring(), rgb.tostring())
                # A missing file or a layer the reader cannot select keeps the old data; a layer
                # no file has is refused by its range.
                self.assertFalse(stored.load(os.path.join(self.folder.name, "missing.png")))
                self.assertFalse(stored.load(path, layer=5))
                raises(self, ValueError, "layer out of range: 0 to 2147483647", stored.load, path=path, layer=-1)
                self.assertEqual(stored.image().tostring(), image.tostring())
                self.assertTrue(stored.setImage(Image(8, 8, "I")))
                self.assertEqual((stored.image().width, stored.image().height), (8, 8))

    def test_camera_images_are_shared_and_copies_are_not(self):
        camera, _, _ = testing.document_items()
        white = Image.fromstring(b"\xff" * 12, 2, 2, "RGB")
        black = Image(2, 2, "RGB")
        for cls, from_camera, _ in self.KINDS:
            with self.subTest(cls=cls):
                stored = from_camera(camera)
                self.assertIs(type(stored), cls)
                self.assertTrue(stored.setImage(white))
                self.assertEqual(from_camera(camera).image()[1, 1][0], 255)
                copy = stored.copy()
                copy.setImage(black)
                self.assertEqual(copy.image()[1, 1][0], 0)
                self.assertEqual(from_camera(camera).image()[1, 1][0], 255)

    def test_doc_strings(self):
        self.assertEqual(Lumakorde.Mask.__doc__, "Mask instance\n")
        self.assertEqual(Lumakorde.Thumbnail.__doc__, "Thumbnail instance\n")
        self.assertTrue(Lumakorde.Mask.load.__doc__.startswith("load(path, [layer])\n\nLoads mask from file."))


class MetaDataTest(unittest.TestCase):
    def test_mapping_in_key_order(self):
        meta = Lumakorde.MetaData()
        self.assertEqual((len(meta), meta.keys(), repr(meta)), (0, [], "{}"))
        meta["b"] = "2"
        meta["a"] = "1"
        self.assertEqual((meta.keys(), meta.values(), meta.items()), (["a", "b"], ["1", "2"], [("a", "1"), ("b", "2")]))
        self.assertEqual((repr(meta), str(meta), len(meta)), ("{'a': '1', 'b': '2'}", "{'a': '1', 'b': '2'}", 2))
        meta["a"] = "it's \u00e9t\u00e9"
        self.assertEqual((meta["a"], repr(meta)), ("it's \u00e9t\u00e9", "{'a': 'it's \u00e9t\u00e9', 'b': '2'}"))
        self.assertIsNone(meta["missing"])
        del meta["missing"]
        del meta["a"]
        self.assertEqual(("a" in meta, "b" in meta, meta.keys()), (False, True, ["b"]))

    def test_refusals(self):
        meta = Lumakorde.MetaData()
        refusals = [
            ("expected string value", lambda: meta.__setitem__("a", 5)),
            ("expected string value", lambda: meta.__setitem__("a", None)),
            ("expected string subscript", lambda: meta.__setitem__(5, "a")),
            ("expected string subscript", lambda: meta[5]),
            ("expected string subscript", lambda: meta.__delitem__(b"a")),
            ("expected string subscript", lambda: 5 in meta),
        ]
        for text, call in refusals:
            with self.subTest(text=text):
                raises(self, TypeError, text, call)
        self.assertRaises(TypeError, iter, meta)
        self.assertRaises(TypeError, list, meta)
        self.assertEqual(len(meta), 0)

    def test_document_items_announce_and_mark_their_chunk(self):
        camera, _, chunk = testing.document_items()
        testing.take_signals(chunk)
        chunk_meta = testing.item_meta(chunk)
        chunk_meta["note"] = "x"
        self.assertEqual(testing.take_signals(chunk), ([("chunk", 128)], 1))
        del chunk_meta["note"]
        self.assertEqual(testing.take_signals(chunk), ([("chunk", 128)], 1))
        # A camera's map changes without a signal, but its chunk is marked for saving.
        camera_meta = testing.item_meta(camera)
        camera_meta["exposure"] = "1/60"
        self.assertEqual(testing.take_signals(chunk), ([], 1))
        self.assertEqual(testing.item_meta(camera)["exposure"], "1/60")
        self.assertIsNone(testing.item_meta(chunk)["exposure"])

    def test_document_map_outlives_the_dropped_document(self):
        testing.document_items()
        meta = testing.item_meta(None)  # the test module drops its own reference to the document
        testing.take_signals(None)
        meta["k"] = "v"
        gc.collect()
        self.assertEqual(testing.take_signals(None)[0], [("document", 4)])
        self.assertEqual((meta["k"], meta.items()), ("v", [("k", "v")]))


CRS = Lumakorde.CoordinateSystem


class CoordinateSystemTest(unittest.TestCase):
    def test_construction(self):
        utm = CRS("EPSG::32641")
        self.assertEqual(utm.authority, "EPSG::32641")
        self.assertTrue(utm.wkt.startswith('PROJCS["WGS 84 / UTM zone 41N"'))
        self.assertEqual(CRS(utm.wkt).authority, "EPSG::32641")
        for args in ((), ("not a system",), ("EPSG::99999999",), (5,), ("EPSG::4326", "x")):
            with self.subTest(args=args):
                raises(self, ValueError, "wrong crs definition string", CRS, *args)
        empty = testing.empty_crs()
        self.assertEqual((type(empty), empty.wkt, empty.authority), (CRS, None, None))

    def test_init(self):
        crs = CRS("EPSG::4326")
        self.assertFalse(crs.init("nonsense"))
        self.assertTrue(crs.init("EPSG::32632"))
        self.assertEqual(crs.authority, "EPSG::32632")
        self.assertRaises(TypeError, crs.init, 5)

    def test_round_trips(self):
        wgs84 = CRS("EPSG::4326")
        for name in ("EPSG::32641", "EPSG::2154"):  # UTM and a Lambert conformal conic system
            crs = CRS(name)
            for lon, lat, height in ((61, 45, 100), (3, 46.5, 0), (62.5, 44, -20)):
                with self.subTest(crs=name, point=(lon, lat)):
                    p = wgs84.unproject(V((lon, lat, height)))
                    back = crs.unproject(crs.project(p))
                    self.assertLess((back - p).norm(), 1e-6)
        frame = CRS("EPSG::32641").localframe(wgs84.unproject(V((61, 45, 0))))
        self.assertEqual(frame.size, (4, 4))
        self.assertAlmostEqual(frame.row(3) * V((0, 0, 0, 1)), 1.0)

    def test_point_arguments(self):
        crs = CRS("EPSG::32641")
        for call in (crs.project, crs.unproject, crs.localframe):
            for args in (((1, 2, 3),), (V((1, 2)),), (), (V((1, 2, 3)), V((1, 2, 3)))):
                with self.subTest(call=call.__name__, args=args):
                    raises(self, TypeError, "expected a 3 component Vector as an argument", call, *args)

    def test_chunk_system_is_a_copy(self):
        _, _, chunk = testing.document_items()
        copy = testing.chunk_crs(chunk, "EPSG::32641")
        self.assertTrue(copy.init("EPSG::4326"))
        self.assertEqual(testing.chunk_crs(chunk).authority, "EPSG::32641")


class ChunkTransformTest(unittest.TestCase):
    def setUp(self):
        _, _, self.chunk = testing.document_items()
        self.transform = Lumakorde.ChunkTransform(self.chunk)

    def test_no_transform(self):
        t = self.transform
        self.assertEqual((t.translation, t.rotation, t.scale), (None, None, None))
        self.assertEqual(rows_of(t.matrix), rows_of(M.diag([1, 1, 1, 1])))
        self.assertRaises(TypeError, Lumakorde.ChunkTransform, V((1, 2)))

    def test_parts_and_matrix(self):
        t = self.transform
        rotation = M([[0, -1, 0], [1, 0, 0], [0, 0, 1]])
        t.rotation = rotation
        t.translation = (1, 2, 3)
        before = rows_of(t.matrix)
        t.scale = 2
        after = rows_of(t.matrix)
        for i in range(3):
            self.assertEqual(after[i][:3], [2 * x for x in before[i][:3]])
            self.assertEqual(after[i][3], before[i][3])
        self.assertEqual((list(t.translation), rows_of(t.rotation), t.scale), ([1, 2, 3], rows_of(rotation), 2.0))
        m = t.matrix
        t.matrix = None
        self.assertEqual((t.translation, t.rotation, t.scale), (None, None, None))
        t.matrix = m
        self.assertEqual(rows_of(t.matrix), after)
        t.translation = None
        self.assertEqual((t.translation, t.scale), (None, 2.0))

    def test_two_views_of_one_chunk(self):
        other = Lumakorde.ChunkTransform(self.chunk)
        self.transform.scale = 3
        self.assertEqual(other.scale, 3.0)
        other.translation = V((4, 5, 6))
        self.assertEqual(list(self.transform.translation), [4, 5, 6])

    def test_refusals_change_nothing(self):
        t = self.transform
        t.scale = 2
        singular = M.diag([1, 1, 1, 0])
        infinite = M.diag([1, 1, 1, 1])
        infinite[0, 3] = float("inf")
        refusals = [
            (TypeError, "expected 3x3 Matrix object", "rotation", M.diag([1, 1])),
            (TypeError, "expected 3x3 Matrix object", "rotation", 5),
            (TypeError, "expected float value", "scale", "x"),
            (TypeError, "expected 4x4 Matrix object", "matrix", M.diag([1, 1, 1])),
            (TypeError, "expected 3 component vector", "translation", (1, 2)),
            (ValueError, "scale must be finite and not 0", "scale", 0),
            (ValueError, "scale must be finite and not 0", "scale", float("nan")),
            (ValueError, "matrix is not a finite transform with a non-zero last element", "matrix", singular),
            (ValueError, "matrix is not a finite transform with a non-zero last element", "matrix", infinite),
            (ValueError, "scale must be finite and not 0", "matrix", M([[0] * 3 + [1]] * 3 + [[0, 0, 0, 1]])),
        ]
        for error, text, name, value in refusals:
            with self.subTest(name=name, value=value):
                raises(self, error, text, setattr, t, name, value)
                self.assertEqual((t.scale, t.translation), (2.0, None))
        for name in ("translation", "rotation", "scale", "matrix"):
            self.assertRaises(TypeError, delattr, t, name)

    def test_detached_transform(self):
        # A new document drops the chunk of the one before; its Chunk object keeps it, and so
        # does a transform made from that object.
        detached_chunk = testing.document_items()[2]
        testing.document_items()
        detached = Lumakorde.ChunkTransform(detached_chunk)
        self.assertEqual((detached.translation, detached.scale), (None, None))
        detached.scale = 3
        self.assertEqual((detached.scale, Lumakorde.ChunkTransform(detached_chunk).scale), (3.0, 3.0))
        # The view made while its chunk lived keeps that chunk.
        self.transform.scale = 5
        self.assertEqual(self.transform.scale, 5.0)


class IntegerArgumentTest(unittest.TestCase):
    """Every integer a value type takes is refused by its name and range, and a size is bounded
    before anything is allocated."""

    def test_integers_out_of_range_are_named(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        path = os.path.join(folder.name, "one.png")
        self.assertIs(Image(2, 2, "RGB").save(path), True)
        side = "width out of range: 0 to 1048576"
        layer = "layer out of range: 0 to 2147483647"
        index = "index out of range: -2147483648 to 2147483647"
        m, v, photo = M([[1, 2], [3, 4]]), V([1, 2, 3]), Lumakorde.Photo()
        cases = [
            ("Image.resize", lambda: Image(2, 2, "RGB").resize(2 ** 63, 4), side),
            ("Image.resize height", lambda: Image(2, 2, "RGB").resize(4, 2 ** 20 + 1),
             "height out of range: 0 to 1048576"),
            ("Image", lambda: Image(2 ** 63, 1, "RGB"), side),
            ("Image bytes", lambda: Image(2 ** 20, 2 ** 20, "RGBA", "F32"),
             "image too large: 1048576 x 1048576 x 4 samples of 4 bytes, at most 4294967296 bytes"),
            ("Image.resize bytes", lambda: Image(1, 1, "RGB", "U16").resize(2 ** 20, 2 ** 20),
             "image too large: 1048576 x 1048576 x 3 samples of 2 bytes, at most 4294967296 bytes"),
            ("Image.open", lambda: Image.open(path, layer=2 ** 63), layer),
            ("Image.open negative", lambda: Image.open(path, layer=-1), layer),
            ("Mask.load", lambda: Lumakorde.Mask().load(path, layer=2 ** 63), layer),
            ("Thumbnail.load", lambda: Lumakorde.Thumbnail().load(path, layer=2 ** 63), layer),
            ("Matrix.row", lambda: m.row(2 ** 63), index),
            ("Matrix.col", lambda: m.col(-2 ** 63), index),
            ("Vector.size", lambda: setattr(v, "size", 2 ** 31), "size out of range: at most 16777216"),
            ("Vector.size huge", lambda: setattr(v, "size", 2 ** 62), "size out of range: at most 16777216"),
            ("Vector.size beyond a long", lambda: setattr(v, "size", 2 ** 70), "size out of range: at most 16777216"),
            ("Matrix.diag", lambda: M.diag([0] * 10 ** 6), "Matrix.diag(): vector out of range: at most 4096 entries"),
            ("Matrix.size", lambda: setattr(m, "size", (2 ** 12 + 1, 2 ** 12)),
             "matrix size out of range: at most 16777216 elements"),
            ("Photo.layer", lambda: setattr(photo, "layer", 2 ** 32), layer),
        ]
        for name, call, text in cases:
            with self.subTest(call=name):
                raises(self, ValueError, text, call)
        self.assertEqual((list(v), m.size, photo.layer), ([1, 2, 3], (2, 2), 0))
        # The bounds themselves are taken.
        v.size = 2 ** 24
        self.assertEqual(len(v), 2 ** 24)
        self.assertEqual(M.diag([1] * 4096).size, (4096, 4096))
        self.assertEqual(Image(2, 2, "RGB").resize(2 ** 20, 1).width, 2 ** 20)
        photo.layer = 2 ** 31 - 1
        self.assertEqual(photo.layer, 2 ** 31 - 1)
        v.size = -5
        self.assertEqual(len(v), 0)


class SizeBoundTest(unittest.TestCase):
    """Sizes a script writes are bounded before anything is allocated, and the refusal names them."""

    def test_sizes_past_the_bound_are_refused_by_name(self):
        elements = "matrix size out of range: at most 16777216 elements"
        translation = "Matrix.translation(): vector out of range: at most 4095 entries"
        c = Calibration()
        image = Image.fromstring(bytes(12), 2, 2, "RGB")
        pose = M.diag([1, 1, 1, 1])
        huge = Calibration()
        huge.width, huge.height = 2 ** 20, 2 ** 20
        widest = Calibration()
        widest.width, widest.height = 2 ** 31 - 1, 2 ** 31 - 1
        cases = [
            ("matrix rows of 4097", lambda: M([[0] * 4097] * 4096), elements),
            ("matrix from an iterable", lambda: M(iter([[0] * 4097] * 4096)), elements),
            ("translation of 4096", lambda: M.translation([0] * 4096), translation),
            ("translation of 10^5", lambda: M.translation([0] * 10 ** 5), translation),
            ("fromstring width", lambda: Image.fromstring(b"", 2 ** 31, 1, "RGB"),
             "width out of range: -2147483648 to 2147483647"),
            ("fromstring height", lambda: Image.fromstring(b"", 1, -2 ** 31 - 1, "RGB"),
             "height out of range: -2147483648 to 2147483647"),
            # Images sized by a calibration keep the bound of images.
            ("warp to a huge calibration", lambda: image.warp(c, pose, huge, pose),
             "image too large: 1048576 x 1048576 x 3 samples of 1 bytes, at most 4294967296 bytes"),
            ("warp to a 2^31 - 1 calibration", lambda: image.warp(c, pose, widest, pose),
             "image too large: 2147483647 x 2147483647 x 3 samples of 1 bytes, at most 4294967296 bytes"),
        ]
        for name, call, text in cases:
            with self.subTest(case=name):
                raises(self, ValueError, text, call)
        # The largest sizes within the bounds are taken.
        self.assertEqual(M.translation([0] * 4095).size, (4096, 4096))
        self.assertEqual(M([[0] * 4096] * 2).size, (2, 4096))


if __name__ == "__main__":
    unittest.main()
