#!/usr/bin/env python3
"""Checks what the libraries of the tree include and link.

  check-layers.py [root] [libraries.txt]

The declarations (scripts/layers.toml below the root) name for each library folder the project
folders and the Qt modules its files may include. Every source of the tree counts, tests,
benchmarks and fuzz targets too, which make test does not all compile. Without a library list the
check fails when
  - a file includes a header of a folder that its folder does not declare (a quoted include beside
    the file or below the root, or an angle include naming a file below the root), or one that
    its folder may include only in named files;
  - a file includes a Qt header (<QDialog>, <qdialog.h>, <QtWidgets/QDialog>, <QtWidgets>, or an
    outside library's header that is built on Qt) of a module its folder does not declare. Outside
    gui/ and the programs a folder may declare QtCore and QtNetwork only; the files of commands/
    on the transitional list may still include Qt Widgets and Qt GUI headers, and a file leaves the
    list when it stops;
  - a quoted include names a file that is neither beside the source nor below the root;
  - a file calls (or declares) a function the declarations refuse by name (refused_calls: the
    name and what to do instead; spaces in the name, or around "::", match any spaces, and a name
    beginning "new " matches without parentheses too), in code: a comment after // does not count;
  - a file declares an object of a type the declarations refuse by value (refused_objects: the
    type and what to do instead, "QMessageBox box(...)");
  - a source lies in no declared folder, or the declarations contradict themselves (a folder they
    name does not exist, folders include each other round a cycle, a rule above is declared away).
A Qt header's module is the Qt include folder (under the system's qt6 include root) that holds it.

With the library list the build writes (lumak_libraries.txt: one library a line, its target,
folder, archive, linked libraries and sources, tab-separated), it also fails when
  - a library's folder is not declared;
  - a library includes a header of another library that it does not link, or links a library whose
    headers it never includes (its link list and its includes say the same);
  - a function or variable with external linkage is defined (not weak: inline functions and
    templates are weak) in two object files of the built archives, so that which copy a program
    gets depends on the link order.

Each refusal is printed as file:line and the rule it breaks. Run from the repository root (make
test does) or pass the root.
"""
import pathlib
import re
import subprocess
import sys
import sysconfig
import tomllib

DECLARATIONS = "scripts/layers.toml"
# The only Qt modules a folder outside gui/ and the programs may declare.
CORE_MODULES = {"QtCore", "QtNetwork"}
# Outside libraries built on Qt, by the first folder of their headers, and the module they pull in.
QT_BASED = {"qt6keychain": "QtCore"}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
SUFFIXES = {".h", ".hpp", ".cpp", ".cc", ".c", ".inl"}
# nm symbol types of strong definitions: text, initialised and zeroed data, read-only data.
STRONG = set("TDBR")
# Files Qt's automoc writes into the build folder, which sources include by their bare names.
GENERATED = re.compile(r"^(moc_[^/]+\.cpp|[^/]+\.moc|ui_[^/]+\.h)$")


def includes_of(file):
    """(line number, bracket, header) of each include of a file."""
    found = []
    for number, line in enumerate(file.read_text(errors="replace").splitlines(), 1):
        match = INCLUDE.match(line)
        if match:
            found.append((number, match.group(1), match.group(2)))
    return found


def tree_sources(root):
    """The tree's source files with their repository-relative paths (build folders and test data
    left out)."""
    for file in sorted(root.rglob("*")):
        if file.suffix not in SUFFIXES or not file.is_file():
            continue
        rel = file.relative_to(root).as_posix()
        if rel.startswith("build/") or "/testdata/" in rel:
            continue
        yield file, rel


def qt_include_root():
    """The folder holding one include folder per Qt module, or None."""
    candidates = []
    multiarch = sysconfig.get_config_var("MULTIARCH")
    if multiarch:
        candidates.append(pathlib.Path("/usr/include") / multiarch / "qt6")
    candidates.append(pathlib.Path("/usr/include/qt6"))
    for candidate in candidates:
        if (candidate / "QtCore").is_dir():
            return candidate
    return None


class QtModules:
    """Which Qt module a header belongs to, from the module include folders. A header that two
    modules hold (Qt Widgets keeps forwarding headers of classes that moved to Qt GUI) belongs to
    the first by name."""

    def __init__(self, include_root):
        self.modules = set()
        self.by_header = {}
        for folder in sorted(include_root.iterdir()):
            if not folder.is_dir() or not folder.name.startswith("Qt"):
                continue
            self.modules.add(folder.name)
            self.by_header.setdefault(folder.name, folder.name)
            for header in folder.iterdir():
                if header.is_file():
                    self.by_header.setdefault(header.name, folder.name)

    def module_of(self, header):
        first, slash, _ = header.partition("/")
        if slash:
            if first in QT_BASED:
                return QT_BASED[first]
            # <QtWidgets/QDialog>, <QtCore/private/...>, or a module not installed here.
            return first if first in self.modules or re.fullmatch(r"Qt\w+", first) else None
        return self.by_header.get(header)


class Folder:
    def __init__(self, name, table):
        self.name = name
        self.includes = set(table.get("includes", []))
        self.qt = set(table.get("qt", []))
        # Folder or module -> the only files that may include it.
        self.only_in = {key: set(files) for key, files in table.get("only_in", {}).items()}


class Declarations:
    def __init__(self, root):
        self.path = root / DECLARATIONS
        self.text = self.path.read_text(encoding="utf-8")
        data = tomllib.loads(self.text)
        self.programs = set(data.get("programs", []))
        self.transitional = list(data.get("transitional_gui_includes", []))
        self.refused_calls = dict(data.get("refused_calls", {}))
        self.refused_objects = dict(data.get("refused_objects", {}))
        self.folders = {name: Folder(name, table) for name, table in data.get("folders", {}).items()}
        # Longest first, so that crs/reference wins over crs.
        self.by_length = sorted(self.folders, key=len, reverse=True)

    def where(self, needle, folder=None):
        """file:line of the first line naming needle in quotes, within a folder's table when one is
        given (its header line where needle is not found there)."""
        lines = self.text.splitlines()
        start, end = 0, len(lines)
        if folder is not None:
            headers = {f"[folders.{folder}]", f'[folders."{folder}"]'}
            for number, line in enumerate(lines):
                if line.strip() in headers:
                    start = number
                    break
            end = next((n for n in range(start + 1, len(lines)) if lines[n].startswith("[")), len(lines))
            if needle == folder:
                return f"{DECLARATIONS}:{start + 1}"
        for number in range(start, end):
            if f'"{needle}"' in lines[number]:
                return f"{DECLARATIONS}:{number + 1}"
        return f"{DECLARATIONS}:{start + 1}" if folder is not None else DECLARATIONS

    def folder_of(self, rel):
        for name in self.by_length:
            if rel.startswith(name + "/"):
                return self.folders[name]
        return None

    def gui_or_program(self, folder):
        return folder.name.startswith("gui/") or folder.name == "gui" or folder.name in self.programs


def check_declarations(root, decl, qt):
    problems = []
    for folder in decl.folders.values():
        name = folder.name

        def at(needle):
            return decl.where(needle, name)

        if not (root / name).is_dir():
            problems.append(f"{at(name)}: declares {name}, which is no folder of the tree")
        for target in sorted(folder.includes - set(decl.folders)):
            problems.append(f"{at(target)}: {name} may include {target}, which is no declared folder")
        if name in folder.includes:
            problems.append(f"{at(name)}: {name} lists itself among the folders it may include")
        for module in sorted(folder.qt):
            if module not in qt.modules:
                problems.append(f"{at(module)}: {name} declares {module}, which is no Qt module here")
            elif module not in CORE_MODULES and not decl.gui_or_program(folder):
                problems.append(f"{at(module)}: {name} declares {module}: outside gui/ and the programs a "
                                f"folder may use QtCore and QtNetwork only")
        for key, files in sorted(folder.only_in.items()):
            if key not in folder.includes and key not in folder.qt:
                problems.append(f"{at(key)}: {name} limits {key} to some files but does not declare it")
            for file in sorted(files):
                if decl.folder_of(file) is not folder or not (root / file).is_file():
                    problems.append(f"{at(file)}: {name} names {file}, which is no file of {name}")
    for program in sorted(decl.programs - set(decl.folders)):
        problems.append(f"{decl.where(program)}: the program folder {program} is no declared folder")
    # A program reaches another only through files and the network: what two of them share lives in
    # a library below both.
    for name in sorted(decl.programs & set(decl.folders)):
        for target in sorted(decl.folders[name].includes & decl.programs):
            if program_of(target) != program_of(name):
                problems.append(f"{decl.where(target, name)}: the program folder {name} may include {target} of "
                                f"the program {program_of(target)}: move what both use to a library below them")
    for file in decl.transitional:
        if not file.startswith("commands/") or not (root / file).is_file():
            problems.append(f"{decl.where(file)}: {file} is on the transitional list but is no file of "
                            f"commands/")
    cycle = find_cycle(decl)
    if cycle:
        problems.append(f"{decl.where(cycle[0], cycle[0])}: the folders include each other round a cycle: "
                        + " -> ".join(cycle))
    return problems


def program_of(folder):
    """The program a program folder belongs to: its first path component (viewer/gui: viewer)."""
    return folder.partition("/")[0]


def find_cycle(decl):
    """A cycle of the folders' includes as a list of names (first repeated last), or None. An include
    limited to named files (a test utility's) is left out."""
    edges = {name: sorted(t for t in folder.includes if t in decl.folders and t not in folder.only_in)
             for name, folder in decl.folders.items()}
    state = {}
    path = []

    def visit(name):
        state[name] = "open"
        path.append(name)
        for target in edges[name]:
            if state.get(target) == "open":
                return path[path.index(target):] + [target]
            if target not in state:
                found = visit(target)
                if found:
                    return found
        path.pop()
        state[name] = "done"
        return None

    for name in sorted(edges):
        if name not in state:
            found = visit(name)
            if found:
                return found
    return None


def resolve(root, file, bracket, header):
    """The repository-relative path of the file an include names, "" for a file outside the tree,
    None where it names none: a quoted include looks beside the file first, both kinds below the
    root (the build's include folder)."""
    candidates = ([file.parent / header] if bracket == '"' else []) + [root / header]
    for candidate in candidates:
        if candidate.is_file():
            try:
                return candidate.resolve().relative_to(root).as_posix()
            except ValueError:
                return ""
    return None


def refused_calls_of(file, refused):
    """(line number, name) of each call of a refused function in the file's code."""
    if not refused:
        return []
    # Spelled with any spaces ("QMessageBox :: warning (", "new  QMessageBox"); a "new" without
    # its parentheses ("new QMessageBox;") makes the object too.
    calls = []
    for name in sorted(refused):
        spelled = re.escape(name).replace(r"\ ", r"\s+").replace("::", r"\s*::\s*")
        after = r"\s*[({;]" if name.startswith("new ") else r"\s*\("
        calls.append((name, re.compile(r"(?<![\w])" + spelled + after)))
    found = []
    for number, line in enumerate(file.read_text(errors="replace").splitlines(), 1):
        code = line.split("//", 1)[0]
        for name, call in calls:
            for _ in call.finditer(code):
                found.append((number, name))
    return sorted(found)


def refused_objects_of(file, refused):
    """(line number, type) of each object of a refused type the file's code declares by value
    ("QMessageBox box(...)", "QMessageBox box;")."""
    if not refused:
        return []
    declared = re.compile(r"(?<![\w:])(" + "|".join(map(re.escape, sorted(refused))) +
                          r")\s+[A-Za-z_]\w*\s*[({;]")
    found = []
    for number, line in enumerate(file.read_text(errors="replace").splitlines(), 1):
        for match in declared.finditer(line.split("//", 1)[0]):
            found.append((number, match.group(1)))
    return found


def check_sources(root, decl, qt):
    problems = []
    transitional = set(decl.transitional)
    still_needed = set()
    for file, rel in tree_sources(root):
        folder = decl.folder_of(rel)
        if folder is None:
            problems.append(f"{rel}: lies in no declared folder ({DECLARATIONS})")
            continue
        for number, name in refused_calls_of(file, decl.refused_calls):
            problems.append(f"{rel}:{number}: calls {name}(): {decl.refused_calls[name]}")
        for number, name in refused_objects_of(file, decl.refused_objects):
            problems.append(f"{rel}:{number}: declares a {name} object: {decl.refused_objects[name]}")
        for number, bracket, header in includes_of(file):
            at = f"{rel}:{number}"
            target_path = resolve(root, file, bracket, header)
            if target_path is not None:
                if target_path:
                    problems += include_problems(decl, folder, rel, at, header, target_path)
                continue
            if bracket == '"':
                if not GENERATED.match(header):
                    problems.append(f"{at}: includes {header}, which names no file")
                continue
            module = qt.module_of(header)
            if module is None:
                continue
            if module not in CORE_MODULES and not decl.gui_or_program(folder):
                if rel in transitional:
                    still_needed.add(rel)
                    continue
                problems.append(f"{at}: <{header}> is a {module} header: outside gui/ and the programs "
                                f"only QtCore and QtNetwork")
            elif module not in folder.qt:
                problems.append(f"{at}: <{header}> is a {module} header, which {folder.name} does not "
                                f"declare")
            elif module in folder.only_in and rel not in folder.only_in[module]:
                problems.append(f"{at}: <{header}> is a {module} header, which {folder.name} may include "
                                f"only in " + ", ".join(sorted(folder.only_in[module])))
    for name in decl.transitional:
        if name not in still_needed and (root / name).is_file():
            problems.append(f"{decl.where(name)}: {name} is on the transitional list but includes no Qt "
                            f"header beyond QtCore and QtNetwork: take it off")
    return problems


def include_problems(decl, folder, rel, at, header, target_path):
    target = decl.folder_of(target_path)
    if target is None:
        return [f"{at}: includes {header}, which lies in no declared folder"]
    if target is folder:
        return []
    if target.name not in folder.includes:
        return [f"{at}: {folder.name} includes {header} of {target.name}, which {folder.name} may not "
                f"include"]
    only = folder.only_in.get(target.name)
    if only is not None and rel not in only:
        return [f"{at}: {folder.name} includes {header} of {target.name}, which it may include only in "
                + ", ".join(sorted(only))]
    return []


class Library:
    def __init__(self, root, line):
        fields = line.rstrip("\n").split("\t")
        if len(fields) != 5:
            raise ValueError(f"malformed library line: {line!r}")
        self.target, folder, self.archive, links, sources = fields
        self.folder = pathlib.Path(folder).resolve().relative_to(root).as_posix()
        self.links = {link for link in links.split(";") if link.startswith("lumak_")}
        self.sources = []
        for source in filter(None, sources.split(";")):
            path = pathlib.Path(source)
            if not path.is_absolute():
                path = root / self.folder / path
            self.sources.append(tree_path(root, path.resolve()))


def tree_path(root, path):
    """A file's path relative to the tree; absolute for one outside it (sources generated in a build
    folder beside the tree), whose includes count for its library all the same."""
    try:
        return path.relative_to(root).as_posix()
    except ValueError:
        return path.as_posix()


def read_libraries(root, listing):
    with open(listing, encoding="utf-8") as lines:
        return [Library(root, line) for line in lines if line.strip()]


def check_library_folders(decl, libraries):
    return [f"{library.folder}/CMakeLists.txt: {library.target} is built in {library.folder}, which "
            f"{DECLARATIONS} does not declare"
            for library in libraries if library.folder not in decl.folders]


def owner_map(libraries):
    """Which library a repository-relative file belongs to: the one listing it, else the one whose
    folder is the longest prefix of its path."""
    listed = {source: library.target for library in libraries for source in library.sources}
    folders = sorted(((library.folder, library.target) for library in libraries), key=lambda f: -len(f[0]))

    def owner(path):
        if path in listed:
            return listed[path]
        for folder, target in folders:
            if path.startswith(folder + "/"):
                return target
        return None

    return owner


def check_links(root, libraries):
    owner = owner_map(libraries)
    problems = []
    for library in libraries:
        included = {}
        for source in library.sources:
            file = root / source
            if not file.is_file():
                continue
            for number, bracket, header in includes_of(file):
                if bracket != '"':
                    continue
                target = owner(header)
                if target is not None and target != library.target:
                    included.setdefault(target, f"{source}:{number}")
        for target in sorted(set(included) - library.links):
            problems.append(f"{included[target]}: {library.target} includes a header of {target} "
                            f"but does not link it")
        for target in sorted(library.links - set(included)):
            problems.append(f"{library.folder}/CMakeLists.txt: {library.target} links {target} "
                            f"but includes none of its headers")
    return problems


def strong_definitions(archive):
    """(symbol, object) pairs of the strong external definitions in a static archive."""
    listing = subprocess.run(["nm", "-A", "-P", "--defined-only", "-g", archive], capture_output=True,
                             text=True, check=True).stdout
    found = []
    for line in listing.splitlines():
        # "archive[object]: symbol type value size"
        where, _, rest = line.partition(": ")
        parts = rest.split()
        if len(parts) >= 2 and parts[1] in STRONG:
            found.append((parts[0], where))
    return found


def check_duplicate_definitions(libraries):
    places = {}
    for library in libraries:
        if not pathlib.Path(library.archive).is_file():
            return [f"{library.archive}: not built; build before running the check"]
        for symbol, where in strong_definitions(library.archive):
            places.setdefault(symbol, []).append(f"{library.target} ({where})")
    duplicates = sorted((symbol, where) for symbol, where in places.items() if len(where) > 1)
    names = demangle([symbol for symbol, _ in duplicates])
    return [f"{name} is defined {len(where)} times: " + ", ".join(where)
            for name, (_, where) in zip(names, duplicates)]


def demangle(symbols):
    """Readable names of mangled symbols (the symbols themselves where c++filt is missing)."""
    if not symbols:
        return []
    try:
        out = subprocess.run(["c++filt"], input="\n".join(symbols), capture_output=True, text=True,
                             check=True).stdout.splitlines()
    except (OSError, subprocess.CalledProcessError):
        return symbols
    return out if len(out) == len(symbols) else symbols


def run(root, listing):
    try:
        decl = Declarations(root)
    except (OSError, tomllib.TOMLDecodeError) as error:
        return [f"{DECLARATIONS}: cannot be read: {error}"]
    include_root = qt_include_root()
    if include_root is None:
        return ["the Qt include folders (<qt6>/QtCore) were not found: install qt6-base-dev"]
    qt = QtModules(include_root)
    problems = check_declarations(root, decl, qt) + check_sources(root, decl, qt)
    if listing:
        libraries = read_libraries(root, listing)
        problems += check_library_folders(decl, libraries)
        problems += check_links(root, libraries)
        problems += check_duplicate_definitions(libraries)
    return problems


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    problems = run(root, sys.argv[2] if len(sys.argv) > 2 else None)
    for problem in problems:
        print(problem)
    if problems:
        print(f"layer check: {len(problems)} problem(s)")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
