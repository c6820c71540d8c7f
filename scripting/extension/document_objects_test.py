"""Script objects of document items, loaded as an extension by python3.11: camera groups."""

import gc
import unittest

import Lumakorde
import lumak_testing as testing

CameraGroup = Lumakorde.CameraGroup


def raises(case, error, text, call, *args, **kwargs):
    """assertRaises that also checks the exception's exact class and text."""
    with case.assertRaises(error) as caught:
        call(*args, **kwargs)
    case.assertIs(type(caught.exception), error)
    case.assertEqual(str(caught.exception), text)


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


if __name__ == "__main__":
    unittest.main()
