"""The module's Application, Utils, Viewpoint and Region types against the stand-in host callbacks."""

import contextlib
import gc
import io
import math
import os
import tempfile
import unittest
import weakref

import Lumakorde
import lumak_testing as testing

app = Lumakorde.app
M = Lumakorde.Matrix
V = Lumakorde.Vector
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


class PromptTest(unittest.TestCase):
    def setUp(self):
        testing.set_answer(None)
        testing.handler_calls()

    def test_number_and_text_prompts_pass_defaults_and_answers(self):
        value = app.getInt()
        self.assertEqual((value, type(value), testing.handler_calls()), (0, int, [("getInt", "", "0")]))
        testing.set_answer("42")
        self.assertEqual(app.getInt("n", value=7), 42)
        self.assertEqual(app.getFloat("f", 1.5), 42.0)
        self.assertEqual(app.getString(label="s", value="v"), "42")
        self.assertEqual(testing.handler_calls(),
                         [("getInt", "n", "7"), ("getFloat", "f", "1.500000"), ("getString", "s", "v")])
        testing.set_answer(None)
        self.assertEqual((app.getFloat(), app.getString()), (0.0, ""))

    def test_texts_cross_as_utf8_both_ways(self):
        testing.set_answer("ответ é 日")
        self.assertEqual(app.getString("é 日", "日本"), "ответ é 日")
        self.assertEqual(app.getOpenFileName("é"), "ответ é 日")
        app.messageBox("日")
        self.assertEqual(testing.handler_calls(),
                         [("getString", "é 日", "日本"), ("getOpenFileName", "é"), ("messageBox", "日")])

    def test_coordinate_system_prompt(self):
        self.assertIsNone(app.getCoordinateSystem())
        self.assertEqual(testing.handler_calls(), [("getCoordinateSystem", "", "EPSG::4326")])
        testing.set_answer("EPSG::32641")
        chosen = app.getCoordinateSystem("Select", Lumakorde.CoordinateSystem("EPSG::3857"))
        self.assertIsInstance(chosen, Lumakorde.CoordinateSystem)
        self.assertEqual(chosen.authority, "EPSG::32641")
        self.assertEqual(testing.handler_calls(), [("getCoordinateSystem", "Select", "EPSG::3857")])
        self.assertRaises(TypeError, app.getCoordinateSystem, "x", "EPSG::4326")

    def test_cancelled_choosers_give_empty_results(self):
        for name, empty in (("getOpenFileName", ""), ("getSaveFileName", ""), ("getExistingDirectory", ""),
                            ("getOpenFileNames", [])):
            with self.subTest(name=name):
                self.assertEqual(getattr(app, name)(), empty)
                self.assertEqual(getattr(app, name)("hint"), empty)
                self.assertEqual(testing.handler_calls(), [(name, ""), (name, "hint")])
                self.assertRaises(TypeError, getattr(app, name), 5)

    def test_many_files_keep_the_handlers_order(self):
        testing.set_answer(None, ["/b/é.jpg", "/a/2.jpg", "/a/1.jpg"])
        self.assertEqual(app.getOpenFileNames("Add"), ["/b/é.jpg", "/a/2.jpg", "/a/1.jpg"])

    def test_state_passes_through_the_handler(self):
        self.assertEqual(app.version, "1.1.6")
        self.assertIsNone(app.document)
        app.gpu_mask = 5
        app.cpu_cores_inactive = 2
        self.assertEqual((app.gpu_mask, app.cpu_cores_inactive), (5, 2))
        for name in ("gpu_mask", "cpu_cores_inactive"):
            with self.subTest(name=name):
                raises(self, TypeError, "integer value expected", setattr, app, name, "5")
                raises(self, TypeError, "integer value expected", delattr, app, name)
        self.assertEqual((app.gpu_mask, app.cpu_cores_inactive), (5, 2))
        self.assertIsInstance(app.console, Lumakorde.ConsolePane)
        self.assertIsNone(app.update())

    def test_opencl_devices_are_dictionaries(self):
        devices = app.enumOpenCLDevices()
        self.assertIsInstance(devices, list)
        for device in devices:
            self.assertEqual(sorted(device), ["clock", "compute_units", "mem_size", "name", "vendor", "version"])


class MenuTest(unittest.TestCase):
    def setUp(self):
        testing.clear_menu_items()
        testing.handler_calls()

    def test_items_reach_the_handler_and_call_back(self):
        calls = []
        app.addMenuItem("A/B/item", lambda: calls.append("first"))
        app.addMenuItem(label="A/B/other", func=lambda: calls.append("second"), shortcut="Ctrl+K")
        app.addMenuSeparator("A/B")
        self.assertEqual(testing.menu_items(), [("A/B/item", ""), ("A/B/other", "Ctrl+K")])
        self.assertEqual(testing.handler_calls()[-1], ("addMenuSeparator", "A/B"))
        testing.trigger_menu_item(1)
        testing.trigger_menu_item(0)
        self.assertEqual(calls, ["second", "first"])

    def test_refusals(self):
        raises(self, TypeError, "func parameter must be callable", app.addMenuItem, "A/item", 5)
        self.assertRaises(TypeError, app.addMenuItem, "A/item")
        self.assertRaises(TypeError, app.addMenuSeparator)
        self.assertEqual(testing.menu_items(), [])

    def test_an_item_outlives_the_application_object_that_made_it(self):
        calls = []

        class Callback:
            def __call__(self):
                calls.append(1)

        callback = Callback()
        watch = weakref.ref(callback)
        Lumakorde.Application().addMenuItem("Scripts/Run", callback)
        del callback
        gc.collect()
        testing.trigger_menu_item(0)
        self.assertEqual(calls, [1])
        self.assertIsNotNone(watch())
        testing.clear_menu_items()
        gc.collect()
        self.assertIsNone(watch())

    def test_an_error_in_the_callable_is_printed_and_cleared(self):
        def broken():
            raise ValueError("broken action")

        app.addMenuItem("Scripts/Broken", broken)
        stderr = io.StringIO()
        with contextlib.redirect_stderr(stderr):
            testing.trigger_menu_item(0)
        self.assertIn("ValueError: broken action", stderr.getvalue())
        self.assertEqual(app.getInt(), 0)  # nothing left pending


def image_of(width, height, pixel, channels="RGB", data_type="U8"):
    data = bytes(pixel(x, y)[c] for y in range(height) for x in range(width) for c in range(len(channels)))
    return Image.fromstring(data, width, height, channels, data_type)


class UtilsTest(unittest.TestCase):
    # Left half the background colour, right half far from it.
    W, H = 64, 48
    BACKGROUND = (10, 20, 30)

    def photo(self):
        return image_of(self.W, self.H, lambda x, y: self.BACKGROUND if x < self.W // 2 else (200, 210, 220))

    def assert_half_mask(self, mask):
        self.assertIsInstance(mask, Image)
        self.assertEqual((mask.width, mask.height, mask.cn, mask.data_type), (self.W, self.H, 1, "U8"))
        data = mask.tostring()
        for y in (0, self.H // 2, self.H - 1):
            row = data[y * self.W:(y + 1) * self.W]
            self.assertEqual(set(row[:self.W // 2 - 2]), {0})
            self.assertEqual(set(row[self.W // 2 + 2:]), {255})

    def test_masks_against_a_colour_and_an_image(self):
        photo = self.photo()
        self.assert_half_mask(Lumakorde.utils.createDifferenceMask(photo, self.BACKGROUND, fit_colors=False))
        self.assert_half_mask(Lumakorde.utils.createDifferenceMask(photo, list(self.BACKGROUND), 10, True))
        # Components are cut to their low byte.
        wrapped = tuple(c + 256 for c in self.BACKGROUND)
        self.assert_half_mask(Lumakorde.utils.createDifferenceMask(photo, wrapped, fit_colors=False))
        background = image_of(self.W, self.H, lambda x, y: self.BACKGROUND)
        self.assert_half_mask(Lumakorde.utils.createDifferenceMask(image=photo, background=background))

    def test_refusals(self):
        photo = self.photo()
        wide = image_of(4, 4, lambda x, y: (1, 2, 3)).convert("RGB", "U16")
        cases = [
            ((photo, (1, 2)), RuntimeError, "invalid color format"),
            ((photo, (1, 2, 3, 4)), RuntimeError, "invalid color format"),
            ((photo, "red"), RuntimeError, "invalid color format"),
            ((wide, (1, 2, 3)), RuntimeError, "expected Image object in U8 mode"),
            ((photo, wide), RuntimeError, "expected Image object in U8 mode"),
            ((V([1, 2, 3]), (1, 2, 3)), RuntimeError, "expected Image object in U8 mode"),
        ]
        for args, error, text in cases:
            with self.subTest(args=args):
                raises(self, error, text, Lumakorde.utils.createDifferenceMask, *args)

    def test_quality_falls_with_blur(self):
        def edges(blur):
            def pixel(x, y):
                value = int(255 / (1 + math.exp(-((x % 32) - 16) / blur)))
                return (value, value, value)
            return image_of(128, 128, pixel)

        qualities = [Lumakorde.utils.estimateImageQuality(edges(blur)) for blur in (0.5, 1, 2, 4)]
        self.assertTrue(all(isinstance(q, float) for q in qualities))
        self.assertEqual(qualities, sorted(qualities, reverse=True))
        self.assertGreater(qualities[-1], 0.0)
        flat = Lumakorde.utils.estimateImageQuality(image_of(64, 64, lambda x, y: (90, 90, 90)))
        self.assertEqual(flat, 0.0)
        # 16-bit samples give the same picture's estimate.
        wide = Lumakorde.utils.estimateImageQuality(edges(1).convert("RGB", "U16"))
        self.assertAlmostEqual(wide, qualities[1], delta=0.005)
        self.assertIsNone(Lumakorde.utils.estimateImageQuality(Image(8, 8, "RGB", "F32")))
        raises(self, RuntimeError, "expected Image object", Lumakorde.utils.estimateImageQuality, 5)


class ViewpointTest(unittest.TestCase):
    def tearDown(self):
        testing.open_view(False)

    def test_without_a_model_view_reads_give_the_defaults(self):
        testing.open_view(False)
        view = app.viewpoint
        self.assertEqual((view.width, view.height, view.fov, view.mag), (100, 100, 30.0, 1.0))
        self.assertEqual(list(view.coo), [0.0, 0.0, 0.0])
        self.assertEqual(rows_of(view.rot), [[1, 0, 0], [0, 1, 0], [0, 0, 1]])
        view.coo = (1, 2, 3)
        self.assertEqual(list(view.coo), [0.0, 0.0, 0.0])

    def test_construction_takes_one_application(self):
        self.assertIsInstance(Lumakorde.Viewpoint(app), Lumakorde.Viewpoint)
        for args in ((), (5,), (app, app)):
            with self.subTest(args=args):
                self.assertRaises(TypeError, Lumakorde.Viewpoint, *args)

    def test_writes_reach_the_open_view(self):
        testing.open_view(True)
        view = app.viewpoint
        view.coo = V([1, 2, 3])
        view.fov = 45
        view.mag = 2
        self.assertEqual((list(view.coo), view.fov, view.mag, testing.stored_mag()), ([1, 2, 3], 45.0, 2.0, 0.5))
        other = app.viewpoint
        self.assertIsNot(other, view)
        self.assertEqual(list(other.coo), [1.0, 2.0, 3.0])
        coo = view.coo
        coo.x = 9
        self.assertEqual(view.coo.x, 1.0)

    def test_refused_magnifications_and_fields_of_view_change_nothing(self):
        testing.open_view(True)
        view = app.viewpoint
        view.mag = 4
        for bad in (0, 0.0, -0.0, math.inf, math.nan, "2", None):
            with self.subTest(bad=bad):
                raises(self, ValueError, "expected floating point value", setattr, view, "mag", bad)
        raises(self, ValueError, "expected floating point value", delattr, view, "mag")
        raises(self, ValueError, "expected floating point value", setattr, view, "fov", "wide")
        self.assertEqual((view.mag, view.fov), (4.0, 30.0))

    def test_camera_center_lies_along_the_third_rotation_column(self):
        testing.open_view(True, 100, 90.0)
        view = app.viewpoint
        view.coo = (1, 2, 3)
        view.rot = M([[1, 0, 0], [0, 0, -1], [0, 1, 0]])  # third column (0, -1, 0)
        center = view.center
        for got, want in zip(center, (1.0, 2.0 - 50.0, 3.0)):
            self.assertAlmostEqual(got, want, places=9)
        view.fov = 0  # a 30-degree distance
        self.assertAlmostEqual(view.center.y, 2.0 - 50.0 / math.tan(math.radians(15)), places=9)


class RegionTest(unittest.TestCase):
    def test_defaults(self):
        region = Lumakorde.Region()
        self.assertEqual(rows_of(region.rot), [[1, 0, 0], [0, 1, 0], [0, 0, 1]])
        self.assertEqual((list(region.center), list(region.size)), ([0, 0, 0], [0, 0, 0]))

    def test_rotation_rule(self):
        rows = [[1, 2, 3], [4, 5, 6], [7, 8, 9]]
        region = Lumakorde.Region()
        region.rot = rows
        self.assertEqual(rows_of(region.rot), [[1, 4, 7], [2, 5, 8], [3, 6, 9]])
        region.rot = (V([1, 2, 3]), (4, 5, 6), [7, 8, 9])
        self.assertEqual(rows_of(region.rot), [[1, 4, 7], [2, 5, 8], [3, 6, 9]])
        region.rot = M(rows)
        self.assertEqual(rows_of(region.rot), rows)
        bad = [M([[1, 2, 3, 4]] * 3), M(), [[1, 2, 3], [4, 5, 6]], [[1, 2, 3], [4, 5], [7, 8, 9]],
               [[1, 2, 3], [4, 5, "x"], [7, 8, 9]], [[1, 2, 3, 4]] * 3, 5, None]
        for value in bad:
            with self.subTest(value=value):
                raises(self, TypeError, "expected 3x3 matrix", setattr, region, "rot", value)
        raises(self, TypeError, "expected 3x3 matrix", delattr, region, "rot")
        self.assertEqual(rows_of(region.rot), rows)

    def test_reads_are_copies(self):
        region = Lumakorde.Region()
        region.center = (1, 2, 3)
        region.size = V([4, 5, 6])
        center = region.center
        center.x = 99
        rot = region.rot
        rot[0, 0] = 7
        self.assertEqual((list(region.center), list(region.size)), ([1, 2, 3], [4, 5, 6]))
        self.assertEqual(region.rot[0, 0], 1.0)
        raises(self, TypeError, "expected 3 component vector", setattr, region, "size", (1, 2))


class TestFoldersTest(unittest.TestCase):
    """The test runs in folders of its own (lumak_test_run), never in the user's home."""

    def test_home_settings_data_caches_and_temporary_files_lie_in_the_tests_own_folder(self):
        own = os.environ.get("LUMAK_TEST_FOLDERS", "")
        self.assertTrue(os.path.isdir(own), own)
        own = os.path.realpath(own) + os.sep
        places = {name: os.environ.get(name, "") for name in
                  ("HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "TMPDIR")}
        places["temporary folder"] = tempfile.gettempdir()
        for name, path in places.items():
            self.assertTrue(os.path.realpath(path).startswith(own), f"{name}: {path}")


if __name__ == "__main__":
    unittest.main()
