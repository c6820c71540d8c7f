"""Script objects of markers, scale bars, dense clouds and depth maps, loaded as an extension by python3.11."""

import contextlib
import gc
import io
import math
import os
import tempfile
import unittest

import Lumakorde
import lumak_testing as testing


def raises(case, error, text, call, *args, **kwargs):
    """assertRaises that also checks the exception's exact class and text."""
    with case.assertRaises(error) as caught:
        call(*args, **kwargs)
    case.assertIs(type(caught.exception), error)
    case.assertEqual(str(caught.exception), text)


def values(vector):
    """A Vector's components as a list (None stays None)."""
    return None if vector is None else list(vector)


def refusals(case, item, cases):
    """Each (attribute, value, error, text) assignment fails with exactly that error."""
    for name, value, error, text in cases:
        with case.subTest(name=name, value=value):
            raises(case, error, text, setattr, item, name, value)


def aligned_camera(chunk, x, sensor=None):
    """A camera of the chunk at (x, 0, 0) looking along +z, with the sensor when given."""
    camera = chunk.addCamera()
    camera.transform = Lumakorde.Matrix([[1, 0, 0, x], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]])
    if sensor is not None:
        camera.sensor = sensor
    return camera


def frame_sensor(chunk):
    """A 1000 x 1000 frame sensor with a focal length of 1000 pixels."""
    sensor = chunk.addSensor()
    sensor.width, sensor.height = 1000, 1000
    sensor.pixel_size = (0.01, 0.01)
    sensor.focal_length = 10
    return sensor


class MarkerTest(unittest.TestCase):
    def setUp(self):
        self.chunk = Lumakorde.Chunk()
        self.marker = self.chunk.addMarker()
        self.camera = self.chunk.addCamera()

    def test_construction_is_refused(self):
        for kind in (Lumakorde.Marker, Lumakorde.MarkerProjection, Lumakorde.MarkerProjections,
                     Lumakorde.MarkerReference, Lumakorde.Scalebar, Lumakorde.ScalebarReference):
            with self.subTest(kind=kind.__name__):
                raises(self, TypeError, "cannot create '%s' instances" % kind.__name__, kind)

    def test_attributes_text_form_and_comparison(self):
        marker = self.marker
        marker.label = "GCP é"
        marker.selected = 7
        (again,) = self.chunk.markers
        other = self.chunk.addMarker()
        self.assertEqual((repr(again), again.label, again.selected, again.key), ("<Marker 'GCP é'>", "GCP é", True, 0))
        self.assertEqual(other.key, 1)
        self.assertTrue(marker == again and not marker != again and marker != other)
        self.assertEqual((marker < other) + (marker > other), 1)
        self.assertFalse(marker == 1)
        self.assertRaises(TypeError, lambda: marker < 1)
        self.assertRaises(TypeError, hash, marker)
        self.assertEqual(marker.frames, [marker])
        marker.meta["note"] = "kept"
        self.assertEqual(self.chunk.markers[0].meta["note"], "kept")

    def test_refused_values_leave_the_marker_unchanged(self):
        marker = self.marker
        marker.label = "kept"
        refusals(self, marker, [
            ("label", 5, TypeError, "expected string value"),
            ("label", None, TypeError, "expected string value"),
            ("selected", "yes", TypeError, "boolean value expected"),
            ("selected", None, TypeError, "boolean value expected"),
        ])
        for name in ("key", "frames", "projections", "position", "reference", "meta"):
            with self.subTest(read_only=name):
                self.assertRaises(AttributeError, setattr, marker, name, 1)
        self.assertEqual((marker.label, marker.selected), ("kept", False))

    def test_projections(self):
        projections = self.marker.projections
        camera = self.camera
        self.assertEqual((projections[camera], len(projections), projections.keys()), (None, 0, []))
        projections[camera] = (10, 20)
        projection = projections[camera]
        self.assertEqual((values(projection.coord), projection.pinned), ([10, 20], False))
        projection.pinned = True
        projections[camera] = Lumakorde.Vector([11, 21])
        self.assertEqual((values(projection.coord), projection.pinned), ([11, 21], True))
        self.assertEqual((projections.keys(), len(projections)), ([camera], 1))
        ((key, value),) = projections.items()
        self.assertEqual((key, values(value.coord)), (camera, [11, 21]))
        self.assertEqual([values(v.coord) for v in projections.values()], [[11, 21]])
        del projections[camera]
        self.assertEqual((projections[camera], projection.coord, projection.pinned), (None, None, None))
        del projections[camera]  # nothing to remove: still success
        projections[camera] = (1, 2)
        projections[camera] = None
        self.assertEqual(len(projections), 0)
        self.assertRaises(TypeError, iter, projections)
        self.assertRaises(TypeError, lambda: camera in projections)

    def test_pinning_without_a_projection_places_one_at_the_origin(self):
        projection = self.marker.projections[self.camera]
        self.assertIsNone(projection)
        self.marker.projections[self.camera] = (5, 6)
        projection = self.marker.projections[self.camera]
        self.marker.projections[self.camera] = None
        projection.pinned = 1
        self.assertEqual((values(projection.coord), projection.pinned), ([0, 0], True))
        projection.coord = (3, 4)
        self.assertEqual((values(projection.coord), projection.pinned), ([3, 4], True))
        projection.coord = None
        self.assertIsNone(self.marker.projections[self.camera])

    def test_projection_refusals_leave_the_projection_unchanged(self):
        projections = self.marker.projections
        projections[self.camera] = (10, 20)
        projection = projections[self.camera]
        cases = [
            (lambda: projections["text"], TypeError, "invalid item type"),
            (lambda: projections.__setitem__(3, (1, 2)), TypeError, "invalid item type"),
            (lambda: projections.__delitem__(3), TypeError, "invalid item type"),
            (lambda: projections.__setitem__(self.camera, (1, 2, 3)), TypeError, "expected 2 component vector"),
            (lambda: projections.__setitem__(self.camera, 5), TypeError, "argument is not a sequence"),
        ]
        for call, error, text in cases:
            with self.subTest(text=text):
                raises(self, error, text, call)
        refusals(self, projection, [
            ("coord", (1,), TypeError, "expected 2 component vector"),
            ("coord", ("a", 1), ValueError, "sequence element is not a number"),
            ("pinned", "yes", TypeError, "boolean value expected"),
        ])
        self.assertEqual((values(projection.coord), projection.pinned), ([10, 20], False))

    def test_a_projection_on_a_removed_camera_is_refused_and_the_count_is_what_is_listed(self):
        projections = self.marker.projections
        projections[self.camera] = (1, 2)
        gone = testing.removed_camera(self.chunk)
        raises(self, ValueError, "camera '' was removed from its chunk", projections.__setitem__, gone, (3, 4))
        self.assertEqual((len(projections), projections.keys()), (1, [self.camera]))

    def test_reference(self):
        reference = self.marker.reference
        self.assertEqual((reference.location, reference.enabled), (None, False))
        reference.enabled = True
        self.assertFalse(reference.enabled)  # no location: never in use
        reference.location = (1.5, 2, 3)
        self.assertEqual((values(self.marker.reference.location), reference.enabled), ([1.5, 2, 3], True))
        reference.location = None
        self.assertEqual((reference.location, reference.enabled), (None, False))
        reference.location = [4, 5, 6]
        self.assertTrue(reference.enabled)  # the stored flag comes back
        refusals(self, reference, [
            ("location", (1, 2), TypeError, "expected 3 component vector"),
            ("location", ("a", 2, 3), ValueError, "sequence element is not a number"),
            ("enabled", "yes", TypeError, "expected boolean value"),
        ])
        self.assertEqual((values(reference.location), reference.enabled), ([4, 5, 6], True))

    def test_edits_mark_the_chunk_for_saving(self):
        projection_edits = [lambda m, c: m.projections.__setitem__(c, (1, 2)),
                            lambda m, c: setattr(m.projections[c], "pinned", True),
                            lambda m, c: m.projections.__delitem__(c)]
        reference_edits = [lambda m, c: setattr(m.reference, "location", (1, 2, 3)),
                           lambda m, c: setattr(m.reference, "enabled", False),
                           lambda m, c: setattr(m, "label", "renamed")]
        for index, edit in enumerate(projection_edits + reference_edits):
            with self.subTest(edit=index):
                marker = self.marker
                marker.projections[self.camera] = (5, 5)
                testing.take_signals(self.chunk)
                edit(marker, self.camera)
                self.assertTrue(testing.take_signals(self.chunk)[1])
        testing.take_signals(self.chunk)
        raises(self, TypeError, "expected boolean value", setattr, self.marker.reference, "enabled", "x")
        self.assertFalse(testing.take_signals(self.chunk)[1])

    def test_position(self):
        chunk = self.chunk
        marker = chunk.addMarker()
        sensor = frame_sensor(chunk)
        first, second = aligned_camera(chunk, 0, sensor), aligned_camera(chunk, 1, sensor)
        self.assertIsNone(marker.position)
        point = (0.25, -0.5, 10)
        marker.projections[first] = first.project(point)
        self.assertIsNone(marker.position)  # one viewpoint
        marker.projections[second] = second.project(point)
        for got, expected in zip(marker.position, point):
            self.assertAlmostEqual(got, expected, places=3)
        # Two aligned cameras without sensors can locate the marker but give no estimate: w is 0
        # and the zero vector comes back undivided.
        bare = chunk.addMarker()
        for x in (5, 6):
            bare.projections[aligned_camera(chunk, x)] = (1, 1)
        self.assertEqual(values(bare.position), [0, 0, 0])
        self.assertFalse(any(math.isnan(v) for v in bare.position))

    def test_frames_of_several_frames(self):
        marker = self.marker
        testing.add_frames(self.chunk, 2)
        copies = marker.frames
        self.assertEqual(len(copies), 3)
        self.assertEqual(copies[0], marker)
        self.assertEqual({m.key for m in copies}, {marker.key})
        self.assertNotEqual(copies[1], marker)

    def test_a_marker_of_a_removed_chunk_stays_usable(self):
        chunk = testing.document_chunk()
        marker = chunk.addMarker()
        marker.label = "kept"
        testing.drop_document()
        del chunk
        gc.collect()
        self.assertEqual((marker.label, repr(marker), marker.frames), ("kept", "<Marker 'kept'>", []))
        marker.reference.location = (1, 2, 3)
        self.assertEqual(values(marker.reference.location), [1, 2, 3])


class ScalebarTest(unittest.TestCase):
    def setUp(self):
        self.chunk = Lumakorde.Chunk()
        self.first, self.second = self.chunk.addMarker(), self.chunk.addMarker()

    def test_bars_between_markers_and_between_cameras(self):
        bar = self.chunk.addScalebar(self.first, self.second)
        self.assertEqual((bar.point0, bar.point1), (self.first, self.second))
        bar.label = "A-B"
        self.assertEqual((repr(bar), self.chunk.scalebars, bar.frames), ("<Scalebar 'A-B'>", [bar], [bar]))
        self.assertRaises(TypeError, hash, bar)
        cameras = self.chunk.addCamera(), self.chunk.addCamera()
        between = self.chunk.addScalebar(*cameras)
        self.assertEqual((between.point0, between.point1, between.key), (None, None, 1))
        self.assertTrue(between != bar and between == self.chunk.scalebars[1])

    def test_refused_ends(self):
        camera = self.chunk.addCamera()
        foreign = Lumakorde.Chunk().addMarker()
        cases = [
            ((self.first, self.first), "expected a pair of Marker or Camera objects"),
            ((self.first, camera), "expected a pair of Marker or Camera objects"),
            ((self.first, foreign), "marker 'point 1' is not in chunk ''"),
            ((self.first, 5), "sequence element is not a Camera or Marker object"),
        ]
        for ends, text in cases:
            with self.subTest(text=text, ends=ends):
                raises(self, ValueError, text, self.chunk.addScalebar, *ends)
        self.assertEqual(self.chunk.scalebars, [])
        self.assertRaises(TypeError, self.chunk.addScalebar, self.first)

    def test_reference(self):
        bar = self.chunk.addScalebar(self.first, self.second)
        reference = bar.reference
        self.assertEqual((reference.distance, reference.enabled), (None, False))
        reference.distance = 2
        reference.enabled = 0
        self.assertEqual((bar.reference.distance, reference.enabled), (2.0, False))
        reference.enabled = 1
        reference.distance = None
        self.assertEqual((reference.distance, reference.enabled), (None, False))
        reference.distance = 1.25
        self.assertTrue(reference.enabled)
        refusals(self, reference, [
            ("distance", "2", TypeError, "invalid value type"),
            ("distance", [1], TypeError, "invalid value type"),
            ("enabled", "yes", TypeError, "expected boolean value"),
        ])
        refusals(self, bar, [
            ("selected", "yes", TypeError, "boolean value expected"),
            ("label", 3, TypeError, "expected string value"),
        ])
        self.assertEqual((reference.distance, reference.enabled, bar.selected), (1.25, True, False))

    def test_reference_and_label_writes_mark_the_chunk_for_saving(self):
        bar = self.chunk.addScalebar(self.first, self.second)
        for target, name, value in ((bar.reference, "distance", 3.0), (bar.reference, "distance", None),
                                    (bar.reference, "enabled", False), (bar, "label", "renamed")):
            with self.subTest(name=name, value=value):
                testing.take_signals(self.chunk)
                setattr(target, name, value)
                self.assertTrue(testing.take_signals(self.chunk)[1])


class ChunkAccuracyTest(unittest.TestCase):
    NAMES = ("accuracy_cameras", "accuracy_markers", "accuracy_projections", "accuracy_tiepoints")

    def test_accuracies(self):
        chunk = Lumakorde.Chunk()
        self.assertEqual([getattr(chunk, n) for n in self.NAMES], [10.0, 0.005, 0.1, 4.0])
        for index, name in enumerate(self.NAMES):
            with self.subTest(name=name):
                testing.take_signals(chunk)
                setattr(chunk, name, index + 1)
                self.assertEqual(getattr(chunk, name), index + 1.0)
                self.assertTrue(testing.take_signals(chunk)[1])
                for value in ("0.5", None, [1]):
                    raises(self, TypeError, "floating point value expected", setattr, chunk, name, value)
                self.assertEqual(getattr(chunk, name), index + 1.0)
                self.assertFalse(testing.take_signals(chunk)[1])
        self.assertEqual([getattr(chunk, n) for n in self.NAMES], [1.0, 2.0, 3.0, 4.0])


class DenseCloudTest(unittest.TestCase):
    def setUp(self):
        self.chunk = testing.dense_chunk()
        self.cloud = self.chunk.dense_cloud

    def test_a_script_cloud(self):
        cloud = Lumakorde.DenseCloud()
        self.assertEqual(repr(cloud), "<DenseCloud '0 points'>")
        copy = cloud.copy()
        self.assertEqual(repr(copy), "<DenseCloud '0 points'>")
        self.assertNotEqual(copy, cloud)
        self.assertRaises(TypeError, hash, cloud)
        self.assertIsInstance(type("Sub", (Lumakorde.DenseCloud,), {})(), Lumakorde.DenseCloud)

    def test_text_form_comparison_and_meta(self):
        self.assertEqual(repr(self.cloud), "<DenseCloud '148 points'>")
        self.assertEqual(self.cloud, self.chunk.dense_cloud)
        self.cloud.meta["dense_cloud/resolution"] = "0.0625"
        self.assertEqual(self.chunk.dense_cloud.meta["dense_cloud/resolution"], "0.0625")

    def test_remove_points_is_one_undoable_step(self):
        before = testing.dense_classes(self.cloud)
        self.assertIsNone(self.cloud.removePoints(-1))
        self.assertEqual(set(testing.dense_classes(self.cloud)), {None})
        self.assertEqual((repr(self.cloud), self.cloud.point_count), ("<DenseCloud '0 points'>", 0))
        self.assertTrue(testing.dense_undo(self.cloud))
        self.assertEqual((repr(self.cloud), self.cloud.point_count), ("<DenseCloud '148 points'>", 148))
        self.assertEqual(testing.dense_classes(self.cloud), before)
        self.assertFalse(testing.dense_undo(self.cloud))

    def exported_points(self, chunk):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "points.ply")
            self.assertIs(chunk.exportPoints(path, binary=False, source=Lumakorde.DensePoints), True)
            with open(path, "rb") as ply:
                header = ply.read().split(b"end_header")[0].decode()
        [count] = [line.split()[2] for line in header.splitlines() if line.startswith("element vertex")]
        return int(count)

    def test_the_counts_a_script_reads_are_those_the_pane_shows_and_the_export_writes(self):
        # A deep octree packs the inner levels' points beside the leaves' 148.
        chunk = testing.dense_chunk(True)
        cloud = chunk.dense_cloud
        self.assertGreater(len(testing.dense_classes(cloud)), 148)
        self.assertEqual((repr(cloud), cloud.point_count, self.exported_points(chunk)),
                         ("<DenseCloud '148 points'>", 148, 148))
        cloud.removePoints(3)  # every third point of the plane: 48
        self.assertEqual((repr(cloud), cloud.point_count, self.exported_points(chunk)),
                         ("<DenseCloud '100 points'>", 100, 100))
        self.assertEqual(Lumakorde.DenseCloud().point_count, 0)
        raises(self, AttributeError, "attribute 'point_count' of 'Lumakorde.DenseCloud' objects is not writable",
               setattr, cloud, "point_count", 5)

    def test_edits_by_class_and_selection(self):
        classes = testing.dense_classes(self.cloud)
        self.assertIsNone(self.cloud.removePoints(3))
        self.assertEqual(testing.dense_classes(self.cloud), [None if c == 3 else c for c in classes])
        self.assertTrue(testing.dense_undo(self.cloud))
        self.assertIsNone(self.cloud.cropSelectedPoints())  # the selection is the lower half: the upper goes
        self.assertEqual(testing.dense_classes(self.cloud).count(None), 4)
        self.assertTrue(testing.dense_undo(self.cloud))
        self.assertIsNone(self.cloud.removeSelectedPoints(1))
        self.assertEqual(testing.dense_classes(self.cloud).count(None), 96)
        self.assertTrue(testing.dense_undo(self.cloud))
        empty = Lumakorde.DenseCloud()
        self.assertIsNone(empty.removeSelectedPoints())

    def test_class_assignment_matches_the_landed_edit(self):
        for keywords in ({"to": 5}, {"to": 6, "from": 3}, {}):
            with self.subTest(keywords=keywords):
                expected = testing.landed_class_assignment(self.cloud, keywords.get("to", 0), keywords.get("from", -1))
                self.assertIs(self.cloud.assignClassToSelection(**keywords), True)
                self.assertEqual(testing.dense_classes(self.cloud), expected)
                self.assertTrue(testing.dense_undo(self.cloud))
        self.assertIs(self.cloud.assignClass(**{"to": 4, "from": 1}), True)
        self.assertEqual(set(testing.dense_classes(self.cloud)), {3, 4})

    def test_argument_errors_name_the_method(self):
        cases = [(self.cloud.removePoints, (), {}, "removePoints"), (self.cloud.cropSelectedPoints, (1, 2), {}, "cropSelectedPoints"),
                 (self.cloud.assignClass, (), {"into": 1}, "assignClass"),
                 (self.cloud.assignClassToSelection, (1, 2, 3), {}, "assignClassToSelection"),
                 (self.cloud.classifyGroundPoints, (), {"angle": 5.0}, "classifyGroundPoints"),
                 (self.cloud.selectMaskedPoints, (), {}, "selectMaskedPoints")]
        for method, args, kwargs, name in cases:
            with self.subTest(name=name, args=args, kwargs=kwargs):
                with self.assertRaises(TypeError) as caught:
                    method(*args, **kwargs)
                self.assertIn(name, str(caught.exception))

    def test_processing_needs_an_owning_frame(self):
        copy = self.cloud.copy()
        before = testing.dense_classes(copy)
        self.assertIs(copy.classifyGroundPoints(), False)
        self.assertIs(copy.selectMaskedPoints(5), False)  # the frame is looked up first
        self.assertEqual(testing.dense_classes(copy), before)
        raises(self, TypeError, "argument is not a sequence", self.cloud.selectMaskedPoints, 5)
        raises(self, ValueError, "sequence element is not a Camera object", self.cloud.selectMaskedPoints, [1])

    def test_classify_ground_points(self):
        self.assertIs(self.cloud.classifyGroundPoints(max_distance=0.5), True)
        classes = testing.dense_classes(self.cloud)
        self.assertEqual(classes.count(2), 144)  # the plane is ground, the points above it are not
        self.assertEqual(set(classes) - {2}, {1})

    def test_classify_ground_points_refuses_unusable_parameters(self):
        before = testing.dense_classes(self.cloud)
        nan, inf = float("nan"), float("inf")
        angle = "max_angle must be between 0 and 90 degrees"
        distance = "max_distance must be a finite number not below 0"
        cell = "cell_size must be a finite number above 0"
        cases = [({"max_angle": nan}, angle), ({"max_angle": -1}, angle), ({"max_angle": 90.001}, angle),
                 ({"max_distance": nan}, distance), ({"max_distance": -inf}, distance),
                 ({"max_distance": inf}, distance), ({"max_distance": -1e-9}, distance),
                 ({"cell_size": 0}, cell), ({"cell_size": -1}, cell), ({"cell_size": nan}, cell),
                 ({"cell_size": inf}, cell)]
        for kwargs, text in cases:
            with self.subTest(kwargs=kwargs):
                raises(self, ValueError, text, self.cloud.classifyGroundPoints, **kwargs)
        # A grid far finer than the points is refused with its reason, before any work.
        script = io.StringIO()
        with contextlib.redirect_stdout(script):
            self.assertIs(self.cloud.classifyGroundPoints(cell_size=1e-6), False)
        self.assertRegex(script.getvalue(), r"^Error: cell size 1e-06 is too small: its seed grid of \d+ cells over")
        self.assertEqual(testing.dense_classes(self.cloud), before)
        # The bounds themselves are taken.
        self.assertIs(self.cloud.classifyGroundPoints(max_angle=90, max_distance=0), True)
        self.assertIs(self.cloud.classifyGroundPoints(max_angle=0, max_distance=0.5), True)

    def test_a_cloud_taken_from_the_chunk_stays_usable(self):
        self.chunk.dense_cloud = None
        self.assertIsNone(self.chunk.dense_cloud)
        self.assertIs(self.cloud.classifyGroundPoints(), False)
        self.cloud.removePoints(-1)
        self.assertEqual(set(testing.dense_classes(self.cloud)), {None})
        self.chunk.dense_cloud = Lumakorde.DenseCloud()
        self.assertEqual(repr(self.chunk.dense_cloud), "<DenseCloud '0 points'>")
        raises(self, TypeError, "expected DenseCloud object", setattr, self.chunk, "dense_cloud", 5)


class DepthMapsTest(unittest.TestCase):
    def setUp(self):
        self.chunk = Lumakorde.Chunk()
        self.cameras = [self.chunk.addCamera() for _ in range(3)]
        self.chunk.depth_maps = Lumakorde.DepthMaps()
        self.maps = self.chunk.depth_maps
        self.image = Lumakorde.Image(4, 3, "Z", "F32")
        for x in range(4):
            for y in range(3):
                self.image[x, y] = (x + 10 * y + 0.5,)
        for camera in (self.cameras[2], self.cameras[0]):
            depth = Lumakorde.DepthMap()
            depth.setImage(self.image)
            testing.put_depth_map(self.maps, camera, depth)

    def test_mapping(self):
        first, second, third = self.cameras
        self.assertEqual((first in self.maps, second in self.maps, "x" in self.maps), (True, False, False))
        self.assertEqual(self.maps.keys(), [first, third])
        self.assertEqual([key for key, _ in self.maps.items()], [first, third])
        self.assertEqual(len(self.maps.values()), 2)
        self.assertIsInstance(self.maps[first], Lumakorde.DepthMap)
        self.assertEqual(repr(self.maps).count("Camera"), 2)
        self.assertRaises(TypeError, len, self.maps)
        self.assertRaises(TypeError, iter, self.maps)
        testing.take_signals(self.chunk)
        del self.maps[first]
        self.assertEqual((first in self.maps, self.maps.keys()), (False, [third]))
        self.assertTrue(testing.take_signals(self.chunk)[1])  # the frame lists its maps: saved again

    def test_refused_keys(self):
        first, second, _ = self.cameras
        cases = [
            (lambda: self.maps["key"], TypeError, "invalid item type"),
            (lambda: self.maps[second], KeyError, repr(second)),
            (lambda: self.maps.__delitem__("key"), KeyError, "'key'"),
            (lambda: self.maps.__delitem__(second), KeyError, repr(second)),
            (lambda: self.maps.__setitem__(first, self.maps[first]), TypeError, "item assignment is not supported"),
            (lambda: self.maps.__setitem__(second, Lumakorde.DepthMap()), KeyError, repr(second)),
        ]
        for call, error, text in cases:
            with self.subTest(text=text):
                raises(self, error, text, call)
        self.assertEqual(len(self.maps.keys()), 2)

    def test_a_set_of_no_frame(self):
        maps = Lumakorde.DepthMaps()
        self.assertEqual((repr(maps), maps.keys(), maps.values(), maps.items()), ("{}", [], [], []))
        self.assertFalse(self.cameras[0] in maps)
        self.assertRaises(KeyError, maps.__getitem__, self.cameras[0])
        print(Lumakorde.DepthMaps(), file=io.StringIO())

    def test_depth_image_round_trip(self):
        depth = Lumakorde.DepthMap()
        self.assertIsNone(depth.image())
        self.assertIs(depth.setImage(self.image), True)
        image = depth.image()
        self.assertEqual((image.width, image.height, image.data_type), (4, 3, "F32"))
        for x in range(4):
            for y in range(3):
                self.assertEqual(image[x, y][0], x + 10 * y + 0.5)
        copy = depth.copy()
        self.assertEqual(copy.image()[3, 2], image[3, 2])
        for argument, text in ((Lumakorde.Image(4, 3, "Z", "U8"), "setDepth(): 32 floating point image required"),
                               (Lumakorde.Image(4, 3, "Z", "U16"), "setDepth(): 32 floating point image required"),
                               ("image", "setDepth(): expected argument of class Image")):
            with self.subTest(text=text, argument=argument):
                raises(self, TypeError, text, depth.setImage, argument)
        self.assertEqual(depth.image()[1, 1], image[1, 1])

    def test_calibration(self):
        depth = self.maps[self.cameras[0]]
        calibration = depth.calibration
        self.assertEqual((calibration.width, calibration.height, calibration.fx), (0, 0, 0))
        calibration.width, calibration.fx = 4, 100
        self.assertEqual(depth.calibration.width, 0)  # a copy was read
        depth.calibration = calibration
        self.assertEqual((self.maps[self.cameras[0]].calibration.width, depth.calibration.fx), (4, 100))
        raises(self, TypeError, "expected Calibration object", setattr, depth, "calibration", None)

    def test_chunk_attribute(self):
        raises(self, TypeError, "expected DepthMaps object", setattr, self.chunk, "depth_maps", 5)
        kept = self.maps
        self.chunk.depth_maps = None
        self.assertIsNone(self.chunk.depth_maps)
        self.assertEqual(kept.keys(), [])  # no frame any more
        self.assertIsInstance(kept[self.cameras[0]], Lumakorde.DepthMap)


if __name__ == "__main__":
    unittest.main()
