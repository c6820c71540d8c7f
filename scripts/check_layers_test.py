#!/usr/bin/env python3
"""Runs check-layers.py on small crafted trees: each kind of fault it must find, and sound trees."""
import pathlib
import subprocess
import sys
import tempfile
import unittest

SCRIPT = pathlib.Path(__file__).with_name("check-layers.py")
DECLARATIONS = """
[folders.foundation]
includes = []

[folders.numerics]
includes = ["foundation"]
"""


def write(path, text):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)


class CraftedTree:
    """foundation (lumak_foundation) below numerics (lumak_numerics), each a built static library."""

    def __init__(self, folder):
        self.root = pathlib.Path(folder)
        self.declarations = DECLARATIONS
        self.sources = {"foundation": {}, "numerics": {}}
        self.links = {"foundation": [], "numerics": []}
        # Absolute paths of sources the build generates, listed but not compiled.
        self.generated = {"foundation": [], "numerics": []}

    def add(self, library, name, text):
        self.sources[library][name] = text

    def build(self):
        write(self.root / "scripts" / "layers.toml", self.declarations)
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
            self.assertIn("foundation/up.cpp:1: foundation includes numerics/top.h of numerics, which foundation "
                          "may not include", out)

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

    def test_library_in_an_undeclared_folder_fails(self):
        with tempfile.TemporaryDirectory() as folder:
            tree = sound_tree(folder)
            tree.declarations = "[folders.foundation]\nincludes = []\n"
            code, out = tree.check()
            self.assertEqual(code, 1)
            self.assertIn("numerics/top.cpp: lies in no declared folder", out)
            self.assertIn("lumak_numerics is built in numerics, which scripts/layers.toml does not declare", out)


# A tree of sources only (the checks of includes need no build): a core folder with Qt and a test
# utility in named files, one without Qt, the commands over them with one file on the transitional list, a dialog
# folder and a program; two functions no file may call.
SOUND_DECLARATIONS = """programs = ["app"]
transitional_gui_includes = ["commands/old_dialog.h"]

[folders.foundation]
includes = []

[folders.network]
includes = ["commands", "foundation"]
qt = ["QtCore"]
# A test utility over the commands: an edge limited to named files closes no cycle.
only_in = { QtCore = ["network/meta.h"], commands = ["network/peer_test_util.h"] }

[folders.render]
includes = ["foundation"]

[folders.commands]
includes = ["foundation", "network"]
qt = ["QtCore", "QtNetwork"]

[folders."gui/dialogs"]
includes = ["commands", "foundation"]
qt = ["QtCore", "QtGui", "QtWidgets"]

[folders.app]
includes = ["commands", "gui/dialogs"]
qt = ["QtCore", "QtWidgets"]
only_in = { commands = ["app/main.cpp"] }

[refused_calls]
uiServices = "pass the services in"
setUiServices = "pass the services in"
"QMessageBox::warning" = "a plain box"
"new QMessageBox" = "a plain box"

[refused_objects]
QMessageBox = "a plain box"
"""

SOUND_SOURCES = {
    "foundation/base.h": "#pragma once\n",
    "network/peer.h": '#pragma once\n#include "foundation/base.h"\n',
    "network/peer_test_util.h": '#pragma once\n#include "commands/upload.h"\n',
    "network/meta.h": "#pragma once\n#include <QMetaType>\n#include <QtCore/QVariant>\n",
    "render/scene.h": '#pragma once\n#include "../foundation/base.h"\n#include <vector>\n',
    "commands/upload.h": ('#pragma once\n#include "network/peer.h"\n#include <QString>\n'
                          "#include <QtNetwork/QNetworkAccessManager>\n#include <qt6keychain/keychain.h>\n"),
    "commands/old_dialog.h": "#pragma once\n#include <QDialog>\n",
    "gui/dialogs/upload_dialog.h": ('#pragma once\n#include "commands/upload.h"\n#include <QDialog>\n'
                                    "#include <QImage>\n"),
    "app/main.cpp": ('#include "commands/upload.h"\n#include "gui/dialogs/upload_dialog.h"\n'
                     "#include <QApplication>\nint main() {}\n"),
}


def check_sources(folder, declarations=SOUND_DECLARATIONS, changes=None):
    """Writes the sound sources with changes and runs the check on them."""
    root = pathlib.Path(folder)
    write(root / "scripts" / "layers.toml", declarations)
    for name, text in {**SOUND_SOURCES, **(changes or {})}.items():
        write(root / name, text)
    result = subprocess.run([sys.executable, str(SCRIPT), str(root)], capture_output=True, text=True)
    return result.returncode, result.stdout


class DeclaredIncludes(unittest.TestCase):
    def test_sound_tree_passes(self):
        with tempfile.TemporaryDirectory() as folder:
            code, out = check_sources(folder)
            self.assertEqual(code, 0, out)

    def test_refused_includes(self):
        widgets = ": outside gui/ and the programs only QtCore and QtNetwork"
        cases = [
            # Qt Widgets and Qt GUI in commands/, in each form a header can be named.
            ("commands/bad.cpp", "<QDialog>", "commands/bad.cpp:2: <QDialog> is a QtWidgets header" + widgets),
            ("commands/bad.cpp", "<qdialog.h>", "<qdialog.h> is a QtWidgets header" + widgets),
            ("commands/bad.cpp", "<QtWidgets/QDialog>", "<QtWidgets/QDialog> is a QtWidgets header" + widgets),
            ("commands/bad.cpp", "<QtWidgets>", "<QtWidgets> is a QtWidgets header" + widgets),
            ("commands/bad.cpp", "<QImage>", "<QImage> is a QtGui header" + widgets),
            ("commands/bad.cpp", "<QOpenGLWidget>", "<QOpenGLWidget> is a QtOpenGLWidgets header" + widgets),
            ("network/peer.cpp", "<QAction>", "<QAction> is a QtGui header" + widgets),
            # Qt below commands/ only where declared, and there only in the files named.
            ("render/scene.cpp", "<QString>", "render/scene.cpp:2: <QString> is a QtCore header, which render "
                                              "does not declare"),
            ("foundation/keys.cpp", "<qt6keychain/keychain.h>", "is a QtCore header, which foundation does not"),
            ("network/peer.cpp", "<QtCore/QString>", "network/peer.cpp:2: <QtCore/QString> is a QtCore header, "
                                                     "which network may include only in network/meta.h"),
            ("gui/dialogs/socket.cpp", "<QTcpSocket>", "is a QtNetwork header, which gui/dialogs does not declare"),
            # A folder's edges: a core folder reaching sideways, commands reaching up, by any path.
            ("render/scene.cpp", '"network/peer.h"', "render/scene.cpp:2: render includes network/peer.h of "
                                                     "network, which render may not include"),
            ("render/sub/scene.cpp", '"../../network/peer.h"', "render includes ../../network/peer.h of network"),
            ("render/scene.cpp", "<network/peer.h>", "render includes network/peer.h of network"),
            ("commands/show.cpp", '"gui/dialogs/upload_dialog.h"', "commands includes gui/dialogs/upload_dialog.h "
                                                                  "of gui/dialogs, which commands may not include"),
            ("app/modes.cpp", '"commands/upload.h"', "app/modes.cpp:2: app includes commands/upload.h of commands, "
                                                     "which it may include only in app/main.cpp"),
            ("tools/script.cpp", "<vector>", "tools/script.cpp: lies in no declared folder"),
        ]
        for name, header, expected in cases:
            with self.subTest(name=name, header=header), tempfile.TemporaryDirectory() as folder:
                code, out = check_sources(folder, changes={name: f"// {name}\n#include {header}\n"})
                self.assertEqual(code, 1, out)
                self.assertIn(expected, out)
                self.assertEqual(out.count("\n"), 2, out)  # the refusal and the closing line

    def test_refused_calls(self):
        # The program-wide services, called or declared anywhere in code; a comment, a member
        # function of another name and a longer name pass.
        refused = [
            ("commands/run.cpp", 'bool ask() { return uiServices().askQuestion("?"); }',
             "commands/run.cpp:2: calls uiServices(): pass the services in"),
            ("app/main_test.cpp", "void reset() { setUiServices (nullptr); }",
             "app/main_test.cpp:2: calls setUiServices(): pass the services in"),
            ("render/scene.h", "UiServices& uiServices();", "render/scene.h:2: calls uiServices()"),
            # Any spaces, a new without parentheses, and a box made on the stack.
            ("app/box.cpp", "void f() { QMessageBox :: warning (nullptr, t, t); }",
             "app/box.cpp:2: calls QMessageBox::warning(): a plain box"),
            ("app/box.cpp", "void f() { auto* b = new  QMessageBox; }",
             "app/box.cpp:2: calls new QMessageBox(): a plain box"),
            ("app/box.cpp", "void f() { QMessageBox box(QMessageBox::Warning, t, t); }",
             "app/box.cpp:2: declares a QMessageBox object: a plain box"),
            ("app/box.cpp", "void f() { QMessageBox box; box.exec(); }",
             "app/box.cpp:2: declares a QMessageBox object: a plain box"),
        ]
        for name, code, expected in refused:
            with self.subTest(name=name), tempfile.TemporaryDirectory() as folder:
                code_, out = check_sources(folder, changes={name: f"// {name}\n{code}\n"})
                self.assertEqual(code_, 1, out)
                self.assertIn(expected, out)
                self.assertEqual(out.count("\n"), 2, out)
        with tempfile.TemporaryDirectory() as folder:
            passing = ("// was uiServices(); now services()\nbool ask(Command& c) { return c.services().ok(); }\n"
                       "int myuiServices(int);\nQMessageBox& titled(QMessageBox& box, const QString& text);\n"
                       "class PlainBox : public QMessageBox {};\nauto b = QMessageBox::Yes;\n"
                       "QMessageBox::StandardButton answer(int);\nvoid g() { box.warningText(); }\n")
            code, out = check_sources(folder, changes={"commands/run.cpp": passing})
            self.assertEqual(code, 0, out)

    def test_transitional_file_that_no_longer_needs_the_list_fails(self):
        with tempfile.TemporaryDirectory() as folder:
            code, out = check_sources(folder, changes={"commands/old_dialog.h": "#pragma once\n#include <QString>\n"})
            self.assertEqual(code, 1)
            self.assertIn("scripts/layers.toml:2: commands/old_dialog.h is on the transitional list but includes no "
                          "Qt header beyond QtCore and QtNetwork: take it off", out)

    def test_contradictory_declarations_fail(self):
        cases = [
            ('[folders.foundation]\nincludes = []', '[folders.foundation]\nincludes = ["network"]',
             "scripts/layers.toml:4: the folders include each other round a cycle: foundation -> network -> "
             "foundation"),
            ('qt = ["QtCore", "QtNetwork"]', 'qt = ["QtCore", "QtNetwork", "QtWidgets"]',
             "scripts/layers.toml:18: commands declares QtWidgets: outside gui/ and the programs a folder may use "
             "QtCore and QtNetwork only"),
            ('qt = ["QtCore", "QtNetwork"]', 'qt = ["QtCore", "QtNetwrk"]',
             "commands declares QtNetwrk, which is no Qt module here"),
            ('[folders.render]\nincludes = ["foundation"]', '[folders.render]\nincludes = ["foundation", "netwrk"]',
             "render may include netwrk, which is no declared folder"),
            ('["network/meta.h"]', '["network/metta.h"]', "network names network/metta.h, which is no file of network"),
            ('only_in = { QtCore', 'only_in = { QtNetwork', "network limits QtNetwork to some files but does not"),
            ('"commands/old_dialog.h"', '"render/scene.h"', "render/scene.h is on the transitional list but is no "
                                                           "file of commands/"),
            ('programs = ["app"]', 'programs = ["apps"]', "the program folder apps is no declared folder"),
            ('[folders.app]', '[folders.viewer]\nincludes = []\n\n[folders.app]', "declares viewer, which is no "
                                                                                  "folder of the tree"),
            ('[folders.app]', '[folders.app', "scripts/layers.toml: cannot be read"),
        ]
        for old, new, expected in cases:
            with self.subTest(new=new), tempfile.TemporaryDirectory() as folder:
                self.assertIn(old, SOUND_DECLARATIONS)
                code, out = check_sources(folder, declarations=SOUND_DECLARATIONS.replace(old, new, 1))
                self.assertEqual(code, 1, out)
                self.assertIn(expected, out)

    def test_program_folder_reaching_another_program_fails(self):
        # lens declares app and includes its codec: refused. The viewer's folders are one program
        # and include each other.
        programs = SOUND_DECLARATIONS.replace('programs = ["app"]',
                                              'programs = ["app", "lens", "viewer/scene", "viewer/gui"]', 1)
        programs += ('\n[folders.lens]\nincludes = ["app"]\n\n[folders."viewer/scene"]\nincludes = []\n\n'
                     '[folders."viewer/gui"]\nincludes = ["viewer/scene"]\n')
        changes = {
            "app/codec.h": "#pragma once\n",
            "lens/startup.cpp": '#include "app/codec.h"\n',
            "viewer/scene/scene.h": "#pragma once\n",
            "viewer/gui/window.cpp": '#include "viewer/scene/scene.h"\n',
        }
        with tempfile.TemporaryDirectory() as folder:
            code, out = check_sources(folder, declarations=programs, changes=changes)
            self.assertEqual(code, 1, out)
            self.assertIn("the program folder lens may include app of the program app: move what both use to a "
                          "library below them", out)
            self.assertEqual(out.count("\n"), 2, out)
        with tempfile.TemporaryDirectory() as folder:
            sound = programs.replace('[folders.lens]\nincludes = ["app"]', '[folders.lens]\nincludes = []')
            changes["lens/startup.cpp"] = "int start();\n"
            code, out = check_sources(folder, declarations=sound, changes=changes)
            self.assertEqual(code, 0, out)


if __name__ == "__main__":
    unittest.main()
