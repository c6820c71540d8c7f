#!/usr/bin/env python3
"""Checks how the libraries of the tree depend on each other.

  check-layers.py [root] [libraries.txt]

Without a library list: fails when a source file includes a header of a higher layer, or names in a
quoted include a file that is neither beside it nor below the root (every source of the tree counts,
benchmarks and fuzz targets too, which make test does not compile). Each folder of the tree sits on
one layer; a file may include headers of its own layer and of lower ones only, so every library
links downward. Run from the repository root (make test does) or pass the root.

With the library list the build writes (lumak_libraries.txt: one library a line, its target,
folder, archive, linked libraries and sources, tab-separated), it also fails when
  - a library includes a header of another library that it does not link, or links a library whose
    headers it never includes (its link list and its includes say the same);
  - a function or variable with external linkage is defined (not weak: inline functions and
    templates are weak) in two object files of the built archives, so that which copy a program
    gets depends on the link order.
"""
import pathlib
import re
import subprocess
import sys

# Lowest first. A longer prefix wins over a shorter one (crs/reference over crs).
LAYERS = [
    ["foundation"],
    ["numerics"],
    ["camera"],
    ["crs"],
    ["document"],
    ["crs/reference"],
    ["project"],
    ["processing/features"],
    ["processing/sfm"],
    ["processing/align"],
    ["processing/dense"],
    # The mesh builder drives the Poisson solver through the solver's own interfaces.
    ["processing/poisson"],
    ["processing/mesh"],
    ["processing/texture"],
    ["processing/ortho"],
    ["processing/markers"],
    ["tasks"],
    ["formats"],
    ["exports"],
    ["network"],
    ["render"],
    ["commands"],
    # The shell services (scene, message boxes, file dialogs) below the panes and views.
    ["gui/shell"],
    # The panes and item models, over the shell's services.
    ["gui/panes"],
    # The model and photo views, over the panes' caches; the central area and the window above them.
    ["gui/views"],
    ["gui"],
    ["scripting"],
    ["app", "viewer", "lens", "monitor"],
]

RANK = {prefix: rank for rank, prefixes in enumerate(LAYERS) for prefix in prefixes}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SUFFIXES = {".h", ".hpp", ".cpp", ".cc", ".c", ".inl"}
# nm symbol types of strong definitions: text, initialised and zeroed data, read-only data.
STRONG = set("TDBR")


def layer_of(path):
    """The rank of the longest layer prefix of a repository-relative path, or None."""
    best = None
    for prefix, rank in RANK.items():
        if path == prefix or path.startswith(prefix + "/"):
            if best is None or len(prefix) > len(best[0]):
                best = (prefix, rank)
    return best


def includes_of(file):
    """The quoted includes of a file with their line numbers."""
    found = []
    for number, line in enumerate(file.read_text(errors="replace").splitlines(), 1):
        match = INCLUDE.match(line)
        if match:
            found.append((number, match.group(1)))
    return found


# Files Qt's automoc writes into the build folder, which sources include by their bare names.
GENERATED = re.compile(r"^(moc_[^/]+\.cpp|[^/]+\.moc|ui_[^/]+\.h)$")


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


def check_upward_includes(root):
    problems = []
    for file, rel in tree_sources(root):
        own = layer_of(rel)
        if own is None:
            continue
        for number, header in includes_of(file):
            target = layer_of(header)
            if target is not None and target[1] > own[1]:
                problems.append(f"{rel}:{number}: {own[0]} includes {header} of the higher layer {target[0]}")
    return problems


def check_missing_includes(root):
    """Quoted includes name a file beside the source or below the root: a header removed by one
    change and still named by a source that no test program compiles is found all the same."""
    problems = []
    for file, rel in tree_sources(root):
        for number, header in includes_of(file):
            if GENERATED.match(header) or (file.parent / header).is_file() or (root / header).is_file():
                continue
            problems.append(f"{rel}:{number}: includes {header}, which names no file")
    return problems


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
            for number, header in includes_of(file):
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


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    problems = check_upward_includes(root) + check_missing_includes(root)
    if len(sys.argv) > 2:
        libraries = read_libraries(root, sys.argv[2])
        problems += check_links(root, libraries)
        problems += check_duplicate_definitions(libraries)
    for problem in problems:
        print(problem)
    if problems:
        print(f"layer check: {len(problems)} problem(s)")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
