"""The module Lumakorde loaded as an extension by python3.11, with stand-in host callbacks."""

import gc
import sys
import unittest

import Lumakorde
import lumak_testing as testing

# The module's types in the order the module adds them, with whether scripts may create them.
TYPES = [
    ("Application", True), ("Calibration", True), ("Camera", False), ("CameraGroup", False),
    ("CameraReference", False), ("CameraOffset", False), ("Chunk", True), ("ChunkTransform", True),
    ("CoordinateSystem", True), ("DenseCloud", True), ("DepthMap", True), ("DepthMaps", True),
    ("Document", True), ("Image", True), ("Mask", True), ("Matrix", True), ("Marker", False),
    ("MarkerReference", False), ("MarkerProjection", False), ("MarkerProjections", False),
    ("MeshFaces", False), ("MeshVertices", False), ("MeshTexVertices", False), ("MeshFace", False),
    ("MeshVertex", False), ("MeshTexVertex", False), ("MetaData", True), ("Model", True),
    ("Photo", True), ("PointCloud", True), ("PointCloudCameras", False), ("PointCloudGroups", False),
    ("PointCloudTrack", False), ("PointCloudTracks", False), ("PointCloudPoint", False),
    ("PointCloudPoints", False), ("PointCloudProjection", False), ("PointCloudProjections", False),
    ("Region", True), ("Scalebar", False), ("ScalebarReference", False), ("Sensor", False),
    ("Thumbnail", True), ("Utils", True), ("Vector", True), ("Viewpoint", True), ("ConsolePane", True),
]

V = Lumakorde.Vector


class RaisesExactly:
    """assertRaises that also checks the exception's exact text."""

    def check(self, case, error, text, call, *args, **kwargs):
        with case.assertRaises(error) as caught:
            call(*args, **kwargs)
        case.assertIs(type(caught.exception), error)
        case.assertEqual(str(caught.exception), text)


raises = RaisesExactly().check


class ModuleTest(unittest.TestCase):
    def test_types_in_order_then_enumerations_then_objects(self):
        names = [name for name in vars(Lumakorde) if not name.startswith("__")]
        self.assertEqual(names[:47], [name for name, _ in TYPES])
        self.assertEqual(names[47:50], ["MappingMode", "GenericMapping", "OrthophotoMapping"])
        self.assertEqual(names[-2:], ["app", "utils"])
        for name in ("Console", "PyStdout", "Frame", "Folder", "Station"):
            self.assertFalse(hasattr(Lumakorde, name), name)

    def test_type_names(self):
        self.assertEqual(Lumakorde.Vector.__module__ + "." + Lumakorde.Vector.__name__, "Lumakorde.Vector")
        self.assertEqual(Lumakorde.Sensor.Type.__module__ + "." + Lumakorde.Sensor.Type.__name__,
                         "Lumakorde.Sensor.Type")

    def test_non_creatable_types_refuse_creation_and_subclassing(self):
        # Constructors that need an argument.
        arguments = {"ChunkTransform": lambda: (testing.document_items()[2],),
                     "CoordinateSystem": lambda: ("EPSG::4326",), "Viewpoint": lambda: (Lumakorde.app,)}
        for name, creatable in TYPES:
            with self.subTest(name=name):
                cls = getattr(Lumakorde, name)
                if creatable:
                    self.assertIsInstance(cls(*arguments.get(name, tuple)()), cls)
                    type("Sub", (cls,), {})
                else:
                    raises(self, TypeError, "cannot create '%s' instances" % name, cls)
                    raises(self, TypeError, "cannot create '%s' instances" % name, cls, 1, key=2)
                    with self.assertRaises(TypeError):
                        type("Sub", (cls,), {})

    # The thirteen enumerations: where they hang, their short name and their values in order.
    ENUMERATIONS = [
        ("CameraGroup", "Type", [("Folder", 0), ("Station", 1)]),
        ("Sensor", "Type", [("Frame", 1), ("Fisheye", 2), ("Spherical", 4)]),
        (None, "MappingMode", [("GenericMapping", 1), ("OrthophotoMapping", 3), ("AdaptiveOrthophotoMapping", 2),
                               ("SphericalMapping", 5), ("CameraMapping", 4)]),
        (None, "BlendingMode", [("AverageBlending", 0), ("MosaicBlending", 3), ("MinBlending", 1),
                                ("MaxBlending", 2), ("DisabledBlending", 4)]),
        (None, "Accuracy", [("HighAccuracy", 1), ("MediumAccuracy", 2), ("LowAccuracy", 4)]),
        (None, "Preselection", [("NoPreselection", 0), ("GenericPreselection", 1), ("ReferencePreselection", 2)]),
        (None, "Quality", [("UltraQuality", 1), ("HighQuality", 2), ("MediumQuality", 4), ("LowQuality", 8),
                           ("LowestQuality", 16)]),
        (None, "FilterMode", [("NoFiltering", 3), ("MildFiltering", 0), ("ModerateFiltering", 1),
                              ("AggressiveFiltering", 2)]),
        (None, "SurfaceType", [("Arbitrary", 0), ("HeightField", 1)]),
        (None, "Interpolation", [("DisabledInterpolation", 0), ("EnabledInterpolation", 1), ("Extrapolated", 2)]),
        (None, "FaceCount", [("LowFaceCount", 1), ("MediumFaceCount", 2), ("HighFaceCount", 3)]),
        (None, "PointsSource", [("SparsePoints", 0), ("DensePoints", 1)]),
        (None, "TargetType", [("CircularTarget12bit", 3), ("CircularTarget16bit", 5), ("CircularTarget20bit", 7),
                              ("CircularTarget", 9), ("CrossTarget", 8)]),
    ]

    def test_enumeration_values(self):
        for owner_name, name, members in self.ENUMERATIONS:
            with self.subTest(name=name, owner=owner_name):
                owner = getattr(Lumakorde, owner_name) if owner_name else Lumakorde
                enum = getattr(owner, name)
                prefix = "Lumakorde.%s%s" % (owner_name + "." if owner_name else "", name)
                self.assertEqual(list(enum.values), [member for member, _ in members])
                for member, number in members:
                    value = getattr(enum, member)
                    self.assertIs(enum.values[member], value)
                    self.assertIs(getattr(owner, member), value)
                    self.assertEqual((repr(value), str(value)), ("%s.%s" % (prefix, member),) * 2)
                    self.assertEqual(testing.enum_number(value), number)
                raises(self, TypeError, "cannot create '%s' instances" % name, enum)
                raises(self, TypeError, "value must be %s, not None" % prefix, testing.enum_number, None, enum)
                raises(self, TypeError, "value must be %s, not " % prefix, testing.enum_number, 1, enum)
        self.assertFalse(hasattr(Lumakorde, "Frame") or hasattr(Lumakorde, "Station"))
        self.assertIsNot(Lumakorde.HighQuality, Lumakorde.HighAccuracy)
        self.assertNotEqual(Lumakorde.MosaicBlending, Lumakorde.OrthophotoMapping)  # both 3: identity decides
        self.assertEqual({Lumakorde.LowQuality: "low"}[Lumakorde.Quality.values["LowQuality"]], "low")
        self.assertEqual(Lumakorde.Accuracy.__doc__, "Alignment accuracy in [HighAccuracy, MediumAccuracy, LowAccuracy]")

    def test_app_and_utils(self):
        self.assertIsInstance(Lumakorde.app, Lumakorde.Application)
        self.assertIsInstance(Lumakorde.utils, Lumakorde.Utils)
        self.assertIsNot(Lumakorde.Application(), Lumakorde.app)


class ConverterTest(unittest.TestCase):
    def test_refusals(self):
        _, removed, chunk = testing.document_items()
        cases = [
            (testing.to_vector3, V([1, 2]), TypeError, "expected 3 component vector"),
            (testing.to_vector3, [1, 2, 3, 4], TypeError, "expected 3 component vector"),
            (testing.to_vector3, "abc", ValueError, "sequence element is not a number"),
            (testing.to_vector3, 5, TypeError, "argument is not a sequence"),
            (testing.to_vector2, V([1, 2, 3]), TypeError, "expected 2 component vector"),
            (testing.to_vector2, (1,), TypeError, "expected 2 component vector"),
            (testing.to_double_list, [1, "x"], ValueError, "sequence element is not a number"),
            (testing.to_double_list, None, TypeError, "argument is not a sequence"),
            (testing.to_int_list, ["1"], ValueError, "sequence element is not a number"),
            (testing.to_int_list, [1.0], ValueError, "sequence element is not a number"),
            (testing.to_int_list, [2 ** 31], ValueError, "sequence element is not a number"),
            (testing.to_int_list, [-2 ** 31 - 1], ValueError, "sequence element is not a number"),
            (testing.to_double_list_list, [[1], 2], ValueError, "sequence element is not a sequence"),
            (testing.to_double_list_list, [[1], ["a"]], ValueError, "sequence element is not a sequence"),
            (testing.to_string_list, ["a", 1], ValueError, "sequence element is not a string"),
            (testing.to_string_list, 7, TypeError, "argument is not a sequence"),
            (testing.to_camera_list, [removed], ValueError, "camera '' was removed from its chunk"),
            (testing.to_camera_list, [chunk], ValueError, "sequence element is not a Camera object"),
            (testing.to_chunk_list, [chunk, 1], ValueError, "sequence element is not a Chunk object"),
            (testing.to_frame_list, [removed], ValueError, "sequence element is not a Frame object"),
        ]
        for converter, value, error, text in cases:
            with self.subTest(converter=converter.__name__, value=repr(value)):
                raises(self, error, text, converter, value)

    def test_accepted(self):
        kept, _, chunk = testing.document_items()
        cases = [
            (testing.to_vector3, (1, 2, 3), [1.0, 2.0, 3.0]),
            (testing.to_vector3, [1.0, 2.0, 3.0], [1.0, 2.0, 3.0]),
            (testing.to_vector3, range(3), [0.0, 1.0, 2.0]),
            (testing.to_vector3, V((4, 5, 6)), [4.0, 5.0, 6.0]),
            (testing.to_vector2, (x for x in (7, 8)), [7.0, 8.0]),
            (testing.to_double_list, [], []),
            (testing.to_double_list, [1, -1.0, 2], [1.0, -1.0, 2.0]),
            (testing.to_int_list, [2 ** 31 - 1, -2 ** 31, -1, True], [2 ** 31 - 1, -2 ** 31, -1, 1]),
            (testing.to_double_list_list, [[1, 2], [3]], [[1.0, 2.0], [3.0]]),
            (testing.to_string_list, ("a", "é"), ["a", "é"]),
            (testing.to_camera_list, [kept], 1),
            (testing.to_chunk_list, [chunk, chunk], 2),
            (testing.to_frame_list, (chunk,), 1),
        ]
        for converter, value, expected in cases:
            with self.subTest(converter=converter.__name__, value=repr(value)):
                self.assertEqual(converter(value), expected)


class VectorTest(unittest.TestCase):
    def test_construction_and_representation(self):
        self.assertEqual(repr(V()), "Vector([])")
        self.assertEqual(V().size, 0)
        self.assertFalse(V())
        self.assertTrue(V([0]))
        self.assertEqual(repr(V((1, 2, 3))), "Vector([1.0, 2.0, 3.0])")
        v = V([1, 2])
        copy = V(v)
        copy.x = 9
        self.assertEqual(list(v), [1.0, 2.0])
        self.assertEqual(V([1, 2], "ignored", key=1).size, 2)
        raises(self, TypeError, "argument is not a sequence", V, 5)
        raises(self, ValueError, "sequence element is not a number", V, "abc")

    def test_components_and_size(self):
        v = V((1, 2, 3))
        self.assertEqual((v.x, v.y, v.z, v.w), (1.0, 2.0, 3.0, 0.0))
        v.w = 7
        self.assertEqual(v.size, 3)
        v.size = 5
        self.assertEqual(list(v), [1.0, 2.0, 3.0, 0.0, 0.0])
        v.size = 2
        self.assertEqual(list(v), [1.0, 2.0])
        v.size = -2
        self.assertEqual(v.size, 0)
        raises(self, TypeError, "integer value expected", setattr, v, "size", 1.5)
        raises(self, TypeError, "integer value expected", delattr, v, "size")
        raises(self, TypeError, "argument not a number", setattr, v, "x", "a")
        raises(self, TypeError, "argument not a number", delattr, v, "x")

    def test_item_access(self):
        v = V((1, 2, 3))
        self.assertEqual(v[2], 3.0)
        v[0] = 5
        self.assertEqual(v[0], 5.0)
        for index in (3, -1, 2 ** 70):
            with self.subTest(index=index):
                raises(self, IndexError, "index out of range", v.__getitem__, index)
                raises(self, IndexError, "index out of range", v.__setitem__, index, 1.0)
        raises(self, TypeError, "invalid index type", v.__getitem__, 1.5)
        raises(self, TypeError, "invalid index type", v.__getitem__, slice(0, 1))
        raises(self, TypeError, "expected float value", v.__setitem__, 0, "x")
        raises(self, TypeError, "expected float value", v.__delitem__, 0)
        self.assertEqual(len(v), 3)

    def test_arithmetic(self):
        a, b = V((1, 2, 3)), V((4, 5, 6))
        self.assertEqual(a * b, 32.0)
        self.assertIsInstance(a * b, float)
        self.assertEqual(list(a + b), [5.0, 7.0, 9.0])
        self.assertEqual(list(a - b), [-3.0, -3.0, -3.0])
        self.assertEqual(list(2 * V((1, 2))), [2.0, 4.0])
        self.assertEqual(list(V((1, 2)) * 2), [2.0, 4.0])
        self.assertEqual(list(V((1, 2)) / 4), [0.25, 0.5])
        # Division multiplies by the reciprocal.
        self.assertEqual(list(V((10,)) / 3), [10 * (1 / 3.0)])
        self.assertNotEqual(10 * (1 / 3.0), 10 / 3.0)
        # A matrix of no rows and columns times the empty vector: through the vector's product.
        self.assertEqual(repr(Lumakorde.Matrix() * V()), "Vector([])")
        negated = list(-V((0, 1)))
        self.assertEqual(negated, [-0.0, -1.0])
        self.assertEqual(str(negated[0]), "-0.0")
        cases = [
            (lambda: V((1, 2)) + V((1, 2, 3)), AttributeError, "different vector dimensions"),
            (lambda: V((1, 2)) * V((1, 2, 3)), AttributeError, "different vector dimensions"),
            (lambda: V((1, 2)) + 1, AttributeError, "invalid arguments"),
            (lambda: 1 - V((1, 2)), AttributeError, "invalid arguments"),
            (lambda: V((1, 2)) * "x", TypeError, "unsupported types"),
            (lambda: V((1, 2)) * Lumakorde.Matrix(), TypeError, "unsupported types"),
            (lambda: Lumakorde.Matrix() * V((1, 2)), AttributeError,
             "matrix * vector: vector length does not match matrix row size"),
            (lambda: V((1, 2)) / 0, ZeroDivisionError, "division by zero"),
            (lambda: V((1, 2)) / -0.0, ZeroDivisionError, "division by zero"),
            (lambda: V((1, 2)) / V((1, 2)), TypeError, "unsupported types"),
            (lambda: 2 / V((1, 2)), TypeError, "unsupported types"),
            (lambda: V((1, 2)) // 2, TypeError, None),
            (lambda: abs(V((1, 2))), TypeError, None),
            (lambda: +V((1, 2)), TypeError, None),
        ]
        for index, (call, error, text) in enumerate(cases):
            with self.subTest(case=index):
                with self.assertRaises(error) as caught:
                    call()
                if text is not None:
                    self.assertEqual(str(caught.exception), text)

    def test_in_place_keeps_identity(self):
        a = V((1, 2))
        original = a
        a += V((1, 1))
        a -= V((0, 1))
        a *= 2
        a /= 4
        self.assertIs(a, original)
        self.assertEqual(list(a), [1.0, 1.0])
        self.assertIsNot(a + V((0, 0)), a)
        for operation, text in (("__imul__", "invalid arguments"), ("__itruediv__", "unsupported types")):
            with self.subTest(operation=operation):
                raises(self, TypeError, text, getattr(a, operation), V((1, 1)))
        raises(self, ZeroDivisionError, "division by zero", a.__itruediv__, 0)

    def test_norms_and_copies(self):
        v = V((3, 4))
        self.assertEqual((v.norm(), v.norm2()), (5.0, 25.0))
        normalized = v.normalized()
        # Scaled by the reciprocal of the norm, not divided by it.
        self.assertEqual(list(normalized), [3 * (1 / 5.0), 4 * (1 / 5.0)])
        self.assertNotEqual(3 * (1 / 5.0), 3 / 5.0)
        self.assertEqual(list(v), [3.0, 4.0])
        v.normalize()
        self.assertEqual(list(v), list(normalized))
        zero = V((0, 0))
        zero.normalize()
        self.assertEqual(list(zero), [0.0, 0.0])
        self.assertEqual(V().norm(), 0.0)
        v.zero()
        self.assertEqual(list(v), [0.0, 0.0])

        class Sub(V):
            pass

        s = Sub((1, 2))
        for copy in (s.copy(), s.__copy__(), s.normalized()):
            self.assertIs(type(copy), V)
        import copy as copy_module
        self.assertIs(type(copy_module.copy(s)), V)

    def test_doc_strings(self):
        self.assertTrue(V.__doc__.startswith("n-component vector\n\n"))
        self.assertEqual(V.norm.__doc__, "norm()\n\nReturn norm of the vector.\n\n")
        self.assertEqual(V.copy.__doc__,
                         "copy()\n\nReturn a copy of the vector.\n\n:return: A copy of the vector.\n"
                         ":rtype: :class:`Vector`\n")
        self.assertEqual(V.size.__doc__, "Vector dimensions.\n\n:type: int")

    def test_identity_comparison(self):
        a = V((1, 2))
        self.assertNotEqual(a, V((1, 2)))
        self.assertEqual(a, a)
        self.assertEqual(hash(a), hash(a))


class ConsoleTest(unittest.TestCase):
    def test_append_kinds_and_refusals(self):
        console = testing.recording_console()
        for kind, number in (("INPUT", 0), ("OUTPUT", 1), ("INFO", 2), ("ERROR", 3)):
            console.append("text " + kind, kind)
        self.assertEqual(testing.console_log(),
                         [("text INPUT", 0), ("text OUTPUT", 1), ("text INFO", 2), ("text ERROR", 3)])
        kinds = "expected type to be in ['INPUT', 'OUTPUT', 'INFO', 'ERROR']"
        cases = [
            (("x", "output"), TypeError, kinds),
            (("x", " INFO"), TypeError, kinds),
            (("x",), TypeError, "expected 2 string arguments"),
            (("x", "INFO", "y"), TypeError, "expected 2 string arguments"),
            (("", "INFO"), TypeError, "expected 2 string arguments"),
            ((1, "INFO"), TypeError, "expected 2 string arguments"),
        ]
        for args, error, text in cases:
            with self.subTest(args=args):
                raises(self, error, text, console.append, *args)
        with self.assertRaises(TypeError):
            console.append(text="x", type="INFO")
        self.assertEqual(len(testing.console_log()), 4)

    def test_attributes(self):
        console = testing.recording_console()
        self.assertIsNone(console.console)
        placeholder = object()
        console.console = placeholder
        self.assertIs(console.console, placeholder)
        del console.console
        self.assertIsNone(console.console)
        console.prompt = ">>> "
        console.command = "print(1)"
        console.cursor = 3
        self.assertEqual((console.prompt, console.command, console.cursor), (">>> ", "print(1)", 3))
        for name, value in (("prompt", 1), ("command", None), ("cursor", "3"), ("cursor", 1.5), ("cursor", 2 ** 31)):
            with self.subTest(name=name, value=value):
                raises(self, TypeError, "invalid argument", setattr, console, name, value)
        for name in ("prompt", "command", "cursor"):
            raises(self, TypeError, "invalid argument", delattr, console, name)

    def test_console_without_handler_does_nothing(self):
        console = testing.recording_console()
        testing.detach_console(console)
        console.append("x", "INFO")
        console.prompt = "p"
        self.assertEqual((console.prompt, console.command, console.cursor), ("", "", 0))
        self.assertEqual(testing.console_log(), [])

    def test_print_reaches_the_stream_with_a_flush_per_write(self):
        stream = testing.recording_stdout()
        saved = sys.stdout
        sys.stdout = stream
        try:
            print("one")
            print("two", 2)
        finally:
            sys.stdout = saved
        text, flushes = testing.stdout_log()
        self.assertEqual(text, "one\ntwo 2\n")
        # print writes the text, the separator, the second text and the line end.
        self.assertEqual(flushes, 6)
        stream.flush()
        self.assertEqual(testing.stdout_log()[1], 7)
        raises(self, TypeError, "write() argument 1 must be str, not int", stream.write, 1)

    def test_console_pane(self):
        pane = Lumakorde.ConsolePane()
        testing.set_console_text("line 1\nline 2\n")
        self.assertEqual(pane.contents, "line 1\nline 2\n")
        pane.clear()
        self.assertEqual(pane.contents, "")

    def test_native_failure_becomes_system_error(self):
        pane = Lumakorde.ConsolePane()
        testing.fail_next_call()
        raises(self, SystemError, "native error: host callback failed", getattr, pane, "contents")
        testing.fail_next_call()
        raises(self, SystemError, "native error: host callback failed", pane.clear)
        raises(self, SystemError, "native error: test failure", testing.throw_native)
        self.assertEqual(pane.contents, "")
        # A size a vector cannot have is refused before anything is allocated, not left to fail
        # in the allocation.
        v = V((1, 2))
        raises(self, ValueError, "size out of range: at most 16777216", setattr, v, "size", 2 ** 62)
        self.assertEqual(list(v), [1.0, 2.0])

    def test_no_handler(self):
        testing.install_handler(False)
        try:
            raises(self, RuntimeError, "application is not available", getattr, Lumakorde.ConsolePane(), "contents")
        finally:
            testing.install_handler(True)


class RecordTest(unittest.TestCase):
    def test_every_record_is_given_back(self):
        gc.collect()
        before = testing.live_records()
        for _ in range(3):
            v = V((1, 2, 3))
            v += V((1, 1, 1))
            (v * 2).normalized().copy()
            -v
            str(v)
            [x for x in v]
            try:
                V((1, 2)) + V((1,))
            except AttributeError:
                pass

            class Sub(V):
                pass

            Sub((1,)) * 3
            testing.recording_console().console = V()
            testing.document_items()
            Lumakorde.ConsolePane().contents
            del Sub
            gc.collect()
        del v
        gc.collect()
        self.assertEqual(testing.live_records(), before)

    def test_reference_counts_stay(self):
        v = V((1, 2))
        seq = [1.0, 2.0]
        counts = (sys.getrefcount(v), sys.getrefcount(seq), sys.getrefcount(V))
        for _ in range(100):
            v += V((1, 1))
            v *= 1
            V(seq)
            testing.to_vector2(v)
            testing.to_double_list(seq)
            try:
                V((1, 2)) / 0
            except ZeroDivisionError:
                pass
        self.assertEqual((sys.getrefcount(v), sys.getrefcount(seq), sys.getrefcount(V)), counts)


if __name__ == "__main__":
    unittest.main()
