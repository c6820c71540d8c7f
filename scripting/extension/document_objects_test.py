"""Script objects of document items, loaded as an extension by python3.11: camera groups, sensors, cameras,
reference data, chunks and photos."""

import contextlib
import gc
import io
import os
import tempfile
import unittest

import Lumakorde
import lumak_testing as testing

CameraGroup = Lumakorde.CameraGroup
Sensor = Lumakorde.Sensor


def raises(case, error, text, call, *args, **kwargs):
    """assertRaises that also checks the exception's exact class and text."""
    with case.assertRaises(error) as caught:
        call(*args, **kwargs)
    case.assertIs(type(caught.exception), error)
    case.assertEqual(str(caught.exception), text)


def values(vector):
    """A Vector's components as a list (None stays None)."""
    return None if vector is None else list(vector)


class CameraGroupTest(unittest.TestCase):
    def test_construction_is_refused(self):
        raises(self, TypeError, "cannot create 'CameraGroup' instances", CameraGroup)

    def test_attributes_and_text_form(self):
        group, _, _ = testing.camera_groups()
        self.assertEqual((repr(group), group.label, group.selected), ("<CameraGroup 'Group 1'>", "Group 1", False))
        self.assertIs(group.type, CameraGroup.Type.Folder)
        group.type = CameraGroup.Station
        self.assertIs(group.type, CameraGroup.Type.Station)
        group.label = "Station é"
        group.selected = 2
        self.assertEqual((str(group), group.selected), ("<CameraGroup 'Station é'>", True))

    def test_refused_values_leave_the_group_unchanged(self):
        group, _, _ = testing.camera_groups()
        group.type = CameraGroup.Station
        cases = [
            ("type", 1, TypeError, "value must be Lumakorde.CameraGroup.Type, not "),
            ("type", Lumakorde.Sensor.Frame, TypeError, "value must be Lumakorde.CameraGroup.Type, not "),
            ("type", None, TypeError, "value must be Lumakorde.CameraGroup.Type, not None"),
            ("label", 5, TypeError, "expected string value"),
            ("label", b"bytes", TypeError, "expected string value"),
            ("selected", "yes", TypeError, "boolean value expected"),
        ]
        for name, value, error, text in cases:
            with self.subTest(name=name, value=value):
                if text is None:
                    self.assertRaises(error, setattr, group, name, value)
                else:
                    raises(self, error, text, setattr, group, name, value)
        for name in ("type", "label", "selected"):
            with self.subTest(deleted=name):
                self.assertRaises(TypeError, delattr, group, name)
        self.assertEqual((group.type, group.label, group.selected), (CameraGroup.Station, "Group 1", False))

    def test_comparison_and_hash(self):
        first, again, second = testing.camera_groups()
        self.assertTrue(first == again and not first != again)
        self.assertTrue(first != second)
        self.assertNotEqual(first, 1)
        self.assertEqual(first < second, not second <= first)
        self.assertRaises(TypeError, lambda: first < 1)
        self.assertRaises(TypeError, hash, first)
        self.assertRaises(TypeError, set, [first])

    def test_a_removed_group_stays_usable(self):
        group, again, _ = testing.camera_groups()
        del again
        testing.remove_camera_group(group)
        gc.collect()
        self.assertEqual(group.label, "Group 1")
        group.label = "kept"
        self.assertEqual(repr(group), "<CameraGroup 'kept'>")


class SensorTest(unittest.TestCase):
    def test_construction_is_refused(self):
        raises(self, TypeError, "cannot create 'Sensor' instances", Sensor)

    def test_attributes(self):
        sensor, _, _ = testing.new_sensor()
        self.assertEqual((repr(sensor), sensor.label, sensor.width, sensor.height), ("<Sensor 'Unknown'>", "Unknown", 6000, 4000))
        self.assertIs(sensor.type, Sensor.Type.Frame)
        self.assertIsInstance(sensor.key, int)
        self.assertEqual((sensor.pixel_width, sensor.pixel_height, sensor.focal_length, sensor.fixed), (None, None, None, False))
        sensor.pixel_size = (0.004, 0.005)
        sensor.focal_length = 24
        sensor.width = 3000
        self.assertEqual((sensor.pixel_width, sensor.pixel_height, sensor.focal_length), (0.004, 0.005, 24.0))
        self.assertEqual((sensor.width, sensor.height), (3000, 4000))
        sensor.pixel_width = 0
        sensor.pixel_height = None
        self.assertEqual((sensor.pixel_width, sensor.pixel_height, list(sensor.pixel_size)), (None, None, [0.0, 0.0]))

    def test_refused_values_leave_the_sensor_unchanged(self):
        sensor, _, _ = testing.new_sensor()
        cases = [
            ("type", 2, "value must be Lumakorde.Sensor.Type, not "),
            ("type", Lumakorde.HighQuality, "value must be Lumakorde.Sensor.Type, not "),
            ("type", None, "value must be Lumakorde.Sensor.Type, not None"),
            ("width", "wide", "integer value expected"),
            ("height", 2.5j, "integer value expected"),
            ("label", 5, "expected string value"),
            ("pixel_size", (1, 2, 3), "expected 2 component vector"),
            ("pixel_width", "x", "expected float value"),
            ("focal_length", [24], "expected float value"),
            ("user_calib", 5, "expected Calibration object"),
            ("calibration", "f", "expected Calibration object"),
            ("fixed", "yes", "boolean value expected"),
        ]
        for name, value, text in cases:
            with self.subTest(name=name, value=value):
                raises(self, TypeError, text, setattr, sensor, name, value)
        # Sides by name and range, focal length and pixel sizes finite.
        for name, value, text in [("width", -1, "width out of range: 0 to 2147483647"),
                                  ("height", 2 ** 63, "height out of range: 0 to 2147483647"),
                                  ("focal_length", float("inf"), "focal_length must be a finite number"),
                                  ("pixel_width", float("nan"), "pixel_width must be a finite number")]:
            with self.subTest(name=name, value=value):
                raises(self, ValueError, text, setattr, sensor, name, value)
        self.assertIs(sensor.type, Sensor.Frame)
        self.assertEqual((sensor.width, sensor.height, sensor.label, sensor.fixed), (6000, 4000, "Unknown", False))
        self.assertEqual((sensor.pixel_width, sensor.focal_length, sensor.user_calib), (None, None, None))

    def test_type_change_clears_the_user_calibration(self):
        sensor, _, _ = testing.new_sensor()
        calib = Lumakorde.Calibration()
        calib.width, calib.height, calib.fx = 100, 50, 5000
        sensor.user_calib = calib
        user = sensor.user_calib
        self.assertEqual((user.width, user.height, user.fx), (6000, 4000, 5000))  # the sensor's size
        calib.fx = 1
        self.assertEqual(sensor.user_calib.fx, 5000)  # a copy went in
        sensor.type = Sensor.Frame
        self.assertIsNotNone(sensor.user_calib)
        sensor.type = Sensor.Fisheye
        self.assertIs(sensor.type, Sensor.Type.Fisheye)
        self.assertIsNone(sensor.user_calib)
        sensor.user_calib = calib
        sensor.user_calib = None
        self.assertIsNone(sensor.user_calib)

    def test_fixed_reads_the_initial_calibration(self):
        sensor, _, _ = testing.new_sensor()
        initial = sensor.calibration.fx
        testing.adjust_sensor(sensor, 4321.0)
        self.assertEqual(sensor.calibration.fx, 4321.0)
        sensor.fixed = True
        self.assertEqual(sensor.calibration.fx, initial)
        sensor.fixed = 0
        read = sensor.calibration
        read.fx = 1
        self.assertEqual(sensor.calibration.fx, 4321.0)

    def test_direct_fields_mark_the_chunk_modified(self):
        for name, value in (("pixel_size", (0.004, 0.004)), ("pixel_width", 0.004), ("pixel_height", 0.004),
                            ("focal_length", 24), ("fixed", True)):
            with self.subTest(name=name):
                sensor, _, chunk = testing.new_sensor()
                testing.take_signals(chunk)
                setattr(sensor, name, value)
                self.assertTrue(testing.take_signals(chunk)[1])

    def test_comparison_and_hash(self):
        first, again, _ = testing.new_sensor()
        other, _, _ = testing.new_sensor()
        self.assertTrue(first == again and first != other)
        self.assertNotEqual(first, 1)
        self.assertRaises(TypeError, lambda: first < 1)
        self.assertRaises(TypeError, hash, first)


class ItemBoundaryTest(unittest.TestCase):
    def test_native_failures_become_errors_with_their_text(self):
        cases = [("bad_alloc", MemoryError, ""), ("invalid_argument", ValueError, "value out of range"),
                 ("runtime_error", RuntimeError, "stage failed"), ("other", RuntimeError, "unknown native failure")]
        for kind, error, text in cases:
            with self.subTest(kind=kind):
                raises(self, error, text, testing.throw_in_item, kind)

    def test_a_failing_setter_reports_failure(self):
        self.assertEqual(testing.item_setter_result(), (-1, "RuntimeError", "setter failed"))


class ProcessingRoadTest(unittest.TestCase):
    def tearDown(self):
        testing.install_handler(True)

    def test_outcomes(self):
        for outcome, result, printed in (("true", True, ""), ("false", False, ""),
                                         ("bad_alloc", False, "Error: std::bad_alloc\n"),
                                         ("error", False, "Error: stage failed\n")):
            with self.subTest(outcome=outcome):
                out = io.StringIO()
                with contextlib.redirect_stdout(out):
                    self.assertEqual(testing.run_recording_task(outcome), (result, True))
                self.assertEqual(out.getvalue(), printed)

    def test_a_cancel_raises_keyboard_interrupt(self):
        raises(self, KeyboardInterrupt, "aborted by user", testing.run_recording_task, "abort")
        self.assertEqual(testing.run_recording_task("true"), (True, True))  # nothing left pending

    def test_without_host_callbacks_nothing_runs(self):
        testing.install_handler(False)
        self.assertEqual(testing.run_recording_task("true"), (False, False))


class ChunkObjectTest(unittest.TestCase):
    def test_a_script_chunk_is_detached_with_one_frame(self):
        chunk = Lumakorde.Chunk()
        self.assertEqual(testing.chunk_state(chunk), (-1, 1, 0))
        self.assertNotEqual(chunk, Lumakorde.Chunk())
        self.assertRaises(TypeError, hash, chunk)

    def test_items_and_add_methods(self):
        chunk = Lumakorde.Chunk()
        self.assertEqual((chunk.key, repr(chunk)), (-1, "<Chunk ''>"))
        self.assertEqual((chunk.sensors, chunk.camera_groups, chunk.cameras, chunk.markers, chunk.scalebars),
                         ([], [], [], [], []))
        self.assertEqual((chunk.dense_cloud, chunk.depth_maps), (None, None))
        sensor, group, camera, marker = chunk.addSensor(), chunk.addCameraGroup(), chunk.addCamera(), chunk.addMarker()
        self.assertEqual((chunk.sensors, chunk.camera_groups, chunk.cameras, chunk.markers),
                         ([sensor], [group], [camera], [marker]))
        self.assertEqual((group.label, chunk.addCameraGroup().label), ("Group 1", "Group 2"))
        self.assertIsNot(chunk.cameras[0], chunk.cameras[0])  # a new object on every read
        self.assertIsInstance(chunk.camera_offset, Lumakorde.CameraOffset)
        for name in ("key", "sensors", "cameras", "markers", "scalebars", "camera_offset"):
            with self.subTest(read_only=name):
                self.assertRaises(AttributeError, setattr, chunk, name, None)

    def test_a_chunk_outlives_its_document(self):
        _, _, chunk = testing.document_items()
        testing.document_items()
        self.assertEqual(testing.chunk_state(chunk), (0, 1, 1))


class CameraTest(unittest.TestCase):
    def setUp(self):
        self.camera, self.removed, self.chunk = testing.document_items()

    def test_construction_is_refused(self):
        for kind in (Lumakorde.Camera, Lumakorde.CameraReference, Lumakorde.CameraOffset):
            with self.subTest(kind=kind.__name__):
                raises(self, TypeError, "cannot create '%s' instances" % kind.__name__, kind)

    def test_attributes(self):
        camera = self.camera
        self.assertEqual((camera.key, camera.enabled, camera.selected, camera.sensor, camera.group),
                         (0, True, False, None, None))
        camera.label = "IMG_0001"
        camera.enabled = 0
        camera.selected = 3
        self.assertEqual((repr(camera), camera.label, camera.enabled, camera.selected),
                         ("<Camera 'IMG_0001'>", "IMG_0001", False, True))

    def test_sensor_and_group(self):
        sensor, _, _ = testing.new_sensor(self.chunk)
        group, _, _ = testing.camera_groups(self.chunk)
        self.camera.sensor = sensor
        self.camera.group = group
        self.assertEqual((self.camera.sensor, self.camera.group), (sensor, group))
        self.camera.group = None
        self.assertIsNone(self.camera.group)

    def test_refused_values_leave_the_camera_unchanged(self):
        sensor, _, _ = testing.new_sensor(self.chunk)
        group, _, _ = testing.camera_groups(self.chunk)
        camera = self.camera
        camera.label = "kept"
        camera.sensor = sensor
        camera.group = group
        cases = [
            ("label", 5, "expected string value"),
            ("label", None, "expected string value"),
            ("enabled", "yes", "boolean value expected"),
            ("selected", None, "boolean value expected"),
            ("sensor", None, "expected Sensor object"),
            ("sensor", group, "expected Sensor object"),
            ("group", sensor, "expected CameraGroup object"),
            ("group", 1, "expected CameraGroup object"),
        ]
        for name, value, text in cases:
            with self.subTest(name=name, value=value):
                raises(self, TypeError, text, setattr, camera, name, value)
        for name in ("label", "enabled", "selected", "sensor"):
            with self.subTest(deleted=name):
                self.assertRaises(TypeError, delattr, camera, name)
        self.assertEqual((camera.label, camera.enabled, camera.selected, camera.sensor, camera.group),
                         ("kept", True, False, sensor, group))
        self.assertRaises(AttributeError, setattr, camera, "key", 4)

    def test_a_removed_camera_stays_usable(self):
        self.removed.label = "gone"
        self.assertEqual((self.removed.key, self.removed.label), (1, "gone"))
        self.removed.reference.location = (1, 2, 3)
        self.assertEqual(values(self.removed.reference.location), [1, 2, 3])

    def test_comparison_and_hash(self):
        (again,) = testing.chunk_cameras(self.chunk)
        other = testing.document_items()[0]  # another document's camera with the same key
        self.assertTrue(self.camera == again and not self.camera != again)
        self.assertTrue(self.camera != self.removed and self.camera != other)
        self.assertEqual((self.camera < self.removed) + (self.camera > self.removed), 1)
        self.assertFalse(self.camera == 1)
        self.assertRaises(TypeError, lambda: self.camera < 1)
        self.assertEqual((hash(self.camera), hash(again), hash(self.removed)), (0, 0, 1))
        self.assertEqual(len({self.camera, again, self.removed, other}), 3)
        self.assertEqual({self.camera: "first"}[again], "first")


class CameraGeometryTest(unittest.TestCase):
    def setUp(self):
        self.camera, _, self.chunk = testing.document_items()

    def test_transform_center_and_projection(self):
        camera = self.camera
        self.assertEqual((camera.transform, camera.center), (None, None))
        shifted = Lumakorde.Matrix([[1, 0, 0, 1], [0, 1, 0, 2], [0, 0, 1, 3], [0, 0, 0, 1]])
        camera.transform = shifted
        self.assertEqual(values(camera.center), [1, 2, 3])
        self.assertEqual([list(row) for row in (camera.transform.row(i) for i in range(4))],
                         [[1, 0, 0, 1], [0, 1, 0, 2], [0, 0, 1, 3], [0, 0, 0, 1]])
        camera.sensor = testing.new_sensor(self.chunk)[0]
        pixel = camera.project((1, 2, 13))  # straight ahead of the centre
        self.assertEqual(len(pixel), 2)
        self.assertIsNone(camera.project((1, 2, -7)))  # behind the camera
        self.assertRaises(TypeError, camera.project, (1, 2))
        for value in (Lumakorde.Matrix([[1, 0, 0], [0, 1, 0], [0, 0, 1]]), 5):
            with self.subTest(value=value):
                raises(self, TypeError, "expected 4x4 Matrix object", setattr, camera, "transform", value)
        self.assertEqual(values(camera.center), [1, 2, 3])
        camera.transform = None
        self.assertEqual((camera.transform, camera.center), (None, None))

    def test_frames_meta_mask_and_thumbnail(self):
        camera = self.camera
        (same,) = camera.frames
        self.assertEqual(same, camera)
        camera.meta["note"] = "kept"
        self.assertEqual(camera.meta["note"], "kept")
        mask = testing.camera_mask(camera)
        self.assertIsNotNone(camera.mask)
        thumbnail = testing.camera_thumbnail(camera)
        self.assertIsNotNone(camera.thumbnail)
        for name, value, text in (("mask", thumbnail, "expected Mask object"),
                                  ("thumbnail", mask, "expected Thumbnail object")):
            with self.subTest(name=name):
                raises(self, TypeError, text, setattr, camera, name, value)
        camera.mask = mask
        camera.thumbnail = thumbnail
        camera.mask = camera.thumbnail = None
        self.assertEqual((camera.mask, camera.thumbnail), (None, None))

    def test_open(self):
        camera = self.camera
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "a.png")
            self.assertTrue(Lumakorde.Image(4, 3, "RGB").save(path))
            self.assertTrue(camera.open(path))
            self.assertEqual((camera.photo.path, camera.photo.layer), (path, 0))
            self.assertFalse(camera.open(os.path.join(folder, "missing.png"), 1))
            self.assertEqual(camera.photo.path, path)


class CameraReferenceTest(unittest.TestCase):
    def test_location_rotation_and_enabled(self):
        camera, _, chunk = testing.document_items()
        reference = camera.reference
        testing.take_signals(chunk)
        self.assertEqual((reference.location, reference.rotation, reference.enabled), (None, None, False))
        reference.enabled = True
        self.assertFalse(reference.enabled)  # nothing measured: never in use
        reference.location = [10.5, 20.25, 30]
        reference.rotation = [90, 0, -45]
        self.assertEqual((values(reference.location), values(reference.rotation), reference.enabled),
                         ([10.5, 20.25, 30], [90, 0, -45], True))
        self.assertEqual(values(camera.reference.location), [10.5, 20.25, 30])
        self.assertTrue(testing.take_signals(chunk)[1])  # marked for saving
        reference.enabled = 0
        reference.location = None
        self.assertEqual((reference.location, reference.enabled), (None, False))

    def test_refused_values_leave_the_reference_unchanged(self):
        camera, _, chunk = testing.document_items()
        reference = camera.reference
        reference.location = (1, 2, 3)
        testing.take_signals(chunk)
        cases = [
            ("location", (1, 2), TypeError, "expected 3 component vector"),
            ("location", ("a", 2, 3), ValueError, "sequence element is not a number"),
            ("rotation", 5, TypeError, "argument is not a sequence"),
            ("enabled", "yes", TypeError, "expected boolean value"),
        ]
        for name, value, error, text in cases:
            with self.subTest(name=name, value=value):
                raises(self, error, text, setattr, reference, name, value)
        self.assertRaises(TypeError, delattr, reference, "location")
        self.assertEqual((values(reference.location), reference.rotation, reference.enabled), ([1, 2, 3], None, True))
        self.assertFalse(testing.take_signals(chunk)[1])

    def test_camera_offset(self):
        chunk = Lumakorde.Chunk()
        offset = testing.camera_offset(chunk)
        self.assertEqual((offset.location, offset.rotation), (None, None))
        offset.location = (0.1, 0.2, 0.3)
        offset.rotation = (0, 90, 0)
        again = testing.camera_offset(chunk)
        self.assertEqual((values(again.location), values(again.rotation)), ([0.1, 0.2, 0.3], [0, 90, 0]))
        self.assertTrue(testing.take_signals(chunk)[1])
        raises(self, TypeError, "expected 3 component vector", setattr, offset, "rotation", [1, 2])
        # The files keep both parts: one removed while the other is set reads zeros, as it reopens.
        offset.location = None
        self.assertEqual((values(again.location), values(again.rotation)), ([0, 0, 0], [0, 90, 0]))
        offset.rotation = None
        offset.location = None
        self.assertEqual((again.location, again.rotation), (None, None))


class PhotoTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.folder.cleanup()

    def write(self, name, channels, data_type):
        image = Lumakorde.Image(6, 4, channels, data_type)
        for x in range(6):
            image[x, 1] = [x * 10 + c for c in range(len(channels))]
        path = os.path.join(self.folder.name, name)
        self.assertTrue(image.save(path))
        return path

    def test_a_script_photo(self):
        photo = Lumakorde.Photo()
        self.assertEqual((repr(photo), photo.path, photo.layer), ("<Photo ''>", "", 0))
        self.assertIsNone(photo.image())
        self.assertIsNone(photo.alpha())
        self.assertIsNone(photo.thumbnail())
        photo.path = "relative\\dir\\a.jpg"
        photo.layer = 3
        self.assertEqual((photo.path, photo.layer), ("relative/dir/a.jpg", 3))
        for name, value, text in (("path", 1, "expected string value"), ("layer", "x", "integer value expected")):
            with self.subTest(name=name):
                raises(self, TypeError, text, setattr, photo, name, value)
        self.assertEqual((photo.path, photo.layer), ("relative/dir/a.jpg", 3))
        copy = photo.copy()
        self.assertEqual((copy.path, copy.layer, copy == photo), (photo.path, 3, False))

    def test_open_image_and_alpha(self):
        cases = [("a.jpg", "RGB", "U8", "U8"), ("b.tif", "RGBA", "U16", "U8"), ("c.exr", "RGB", "F32", "F32")]
        for name, channels, written, read in cases:
            with self.subTest(name=name):
                path = self.write(name, channels, written)
                photo = Lumakorde.Photo()
                cwd = os.getcwd()
                os.chdir(self.folder.name)
                try:
                    self.assertTrue(photo.open(name))
                finally:
                    os.chdir(cwd)
                self.assertEqual((photo.path, photo.layer), (path, 0))
                self.assertEqual(photo.meta["File/ImageWidth"], "6")
                image = photo.image()
                self.assertEqual((image.width, image.height, image.channels, image.data_type), (6, 4, "RGB", read))
                alpha = photo.alpha()
                self.assertEqual((alpha.width, alpha.height, alpha.channels, alpha.data_type), (6, 4, "I", "U8"))
                thumbnail = photo.thumbnail(3, 3)
                self.assertIsNotNone(thumbnail)

    def test_open_failures_still_store_path_and_layer(self):
        photo = Lumakorde.Photo()
        missing = os.path.join(self.folder.name, "missing.jpg")
        self.assertFalse(photo.open(missing, 2))
        self.assertEqual((photo.path, photo.layer), (missing, 2))
        self.assertIsNone(photo.image())
        self.assertRaises(TypeError, photo.open, 5)

    def test_camera_photo(self):
        camera, _, _ = testing.document_items()
        self.assertIsNone(camera.photo)
        photo = Lumakorde.Photo()
        photo.path = "x.jpg"
        camera.photo = photo
        self.assertEqual(camera.photo.path, "x.jpg")
        camera.photo.layer = 2
        self.assertEqual(photo.layer, 2)  # shared with the camera
        raises(self, TypeError, "expected Photo object", setattr, camera, "photo", None)
        self.assertEqual(camera.photo.path, "x.jpg")


if __name__ == "__main__":
    unittest.main()
