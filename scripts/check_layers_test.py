#!/usr/bin/env python3
"""Runs check-layers.py on small crafted trees: each kind of fault it must find, and a sound tree."""
import pathlib
import subprocess
import sys
import tempfile
import unittest

SCRIPT = pathlib.Path(__file__).with_name("check-layers.py")


def write(path, text):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)


class CraftedTree:
    """foundation (lumak_foundation) below numerics (lumak_numerics), each a built static library."""

    def __init__(self, folder):
        self.root = pathlib.Path(folder)
        self.sources = {"foundation": {}, "numerics": {}}
        self.links = {"foundation": [], "numerics": []}
        # Absolute paths of sources the build generates, listed but not compiled.
        self.generated = {"foundation": [], "numerics": []}

    def add(self, library, name, text):
        self.sources[library][name] = text

    def build(self):
        for library, files in self.sources.items():
            for name, text in files.items():
                write(self.root / library / name, text)
        lines = []
        for library, files in self.sources.items():
            folder = self.root / library
            objects = []
            for name in files:
                if name.endswith(".cpp"):
                    obj = self.root / "build" / library / (name + ".o")
                    obj.parent.mkdir(parents=True, exist_ok=True)
                    subprocess.run(["c++", "-c", "-I", str(self.root), str(folder / name), "-o", str(obj)],
                                   check=True)
                    objects.append(str(obj))
            archive = self.root / "build" / library / f"liblumak_{library}.a"
            archive.parent.mkdir(parents=True, exist_ok=True)
            subprocess.run(["ar", "rcs", str(archive)] + objects, check=True)
            lines.append("\t".join([f"lumak_{library}", str(folder), str(archive),
                                    ";".join(self.links[library] + ["Threads::Threads"]),
                                    ";".join(list(files) + self.generated[library])]))
        listing = self.root / "build" / "lumak_libraries.txt"
        write(listing, "\n".join(lines) + "\n")
        return listing

    def check(self):
        listing = self.build()
        result = subprocess.run([sys.executable, str(SCRIPT), str(self.root), str(listing)], capture_output=True,
                                text=True)
        return result.returncode, result.stdout


def sound_tree(folder):
    tree = CraftedTree(folder)
    tree.add("foundation", "base.h", "#pragma once\nint base();\ninline int twice(int x) { return 2 * x; }\n")
    tree.add("foundation", "base.cpp", '#include "foundation/base.h"\nint base() { return twice(1); }\n')
    tree.add("numerics", "top.h", '#pragma once\n#include "foundation/base.h"\nint top();\n')
    tree.add("numerics", "top.cpp", '#include "numerics/top.h"\nint top() { return twice(base()); }\n')
    tree.links["numerics"] = ["lumak_foundation"]
    return tree


class LayerCheck(unittest.TestCase):
    def test_sound_tree_passes(self):
        with tempfile.TemporaryDirectory() as folder:
            code, out = sound_tree(folder).check()
            self.assertEqual(code, 0, out)

    def test_include_without_link_fails(self):
        with tempfile.TemporaryDirectory() as folder:
            tree = sound_tree(folder)
            tree.links["numerics"] = []
            code, out = tree.check()
            self.assertEqual(code, 1)
            self.assertIn("lumak_numerics includes a header of lumak_foundation but does not link it", out)

    def test_link_without_include_fails(self):
        with tempfile.TemporaryDirectory() as folder:
            tree = sound_tree(folder)
            tree.add("numerics", "top.h", "#pragma once\nint top();\n")
            tree.add("numerics", "top.cpp", '#include "numerics/top.h"\nint top() { return 3; }\n')
            code, out = tree.check()
            self.assertEqual(code, 1)
            self.assertIn("lumak_numerics links lumak_foundation but includes none of its headers", out)

    def test_function_defined_in_two_libraries_fails(self):
        with tempfile.TemporaryDirectory() as folder:
            tree = sound_tree(folder)
            tree.add("numerics", "copy.cpp", '#include "foundation/base.h"\nint base() { return 5; }\n')
            code, out = tree.check()
            self.assertEqual(code, 1)
            self.assertIn("base() is defined 2 times", out)
            self.assertNotIn("twice", out)  # inline copies are weak and allowed

    def test_upward_include_fails(self):
        with tempfile.TemporaryDirectory() as folder:
            tree = sound_tree(folder)
            tree.add("foundation", "up.cpp", '#include "numerics/top.h"\nint up() { return 1; }\n')
            tree.links["foundation"] = ["lumak_numerics"]
            code, out = tree.check()
            self.assertEqual(code, 1)
            self.assertIn("foundation includes numerics/top.h of the higher layer numerics", out)

    def test_include_of_a_missing_file_fails(self):
        # Any source of the tree counts, one that no library lists too (a benchmark's).
        with tempfile.TemporaryDirectory() as folder:
            tree = sound_tree(folder)
            write(tree.root / "numerics" / "bench" / "scene.h", "#pragma once\n")
            write(tree.root / "numerics" / "bench" / "top_bench.cpp",
                  '#include "numerics/top.h"\n#include "scene.h"\n#include "moc_top.cpp"\n'
                  '#include "numerics/bench/gone.h"\nint main() { return top(); }\n')
            code, out = tree.check()
            self.assertEqual(code, 1)
            self.assertIn("numerics/bench/top_bench.cpp:4: includes numerics/bench/gone.h, which names no file", out)
            # A header beside the source, one below the root and Qt's generated files are found.
            self.assertEqual(out.count("names no file"), 1, out)

    def test_generated_source_outside_the_tree_is_checked(self):
        # A build folder beside the tree, as "cmake -S . -B ../build" makes it.
        with tempfile.TemporaryDirectory() as folder:
            tree = sound_tree(pathlib.Path(folder) / "tree")
            tree.add("numerics", "top.h", "#pragma once\nint top();\n")
            tree.add("numerics", "top.cpp", '#include "numerics/top.h"\nint top() { return 3; }\n')
            generated = pathlib.Path(folder) / "build" / "numerics" / "kernels.cpp"
            write(generated, '#include "foundation/base.h"\nint kernels() { return base(); }\n')
            tree.generated["numerics"] = [str(generated)]
            code, out = tree.check()
            self.assertEqual(code, 0, out)
            tree.links["numerics"] = []
            code, out = tree.check()
            self.assertEqual(code, 1)
            self.assertIn(f"{generated.as_posix()}:1: lumak_numerics includes a header of lumak_foundation", out)


if __name__ == "__main__":
    unittest.main()
