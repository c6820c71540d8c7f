#!/usr/bin/env python3
"""Fails when a source file includes a header of a higher layer.

Each folder of the tree sits on one layer; a file may include headers of its own
layer and of lower ones only, so every library links downward. Run from the
repository root (make test does) or pass the root as the first argument.
"""
import pathlib
import re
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
    ["processing/mesh"],
    ["processing/poisson"],
    ["processing/texture"],
    ["processing/ortho"],
    ["processing/markers"],
    ["tasks"],
    ["formats"],
    ["exports"],
    ["network"],
    ["render"],
    ["commands"],
    ["gui"],
    ["scripting"],
    ["app", "viewer", "lens", "monitor"],
]

RANK = {prefix: rank for rank, prefixes in enumerate(LAYERS) for prefix in prefixes}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SUFFIXES = {".h", ".hpp", ".cpp", ".cc", ".c", ".inl"}


def layer_of(path):
    """The rank of the longest layer prefix of a repository-relative path, or None."""
    best = None
    for prefix, rank in RANK.items():
        if path == prefix or path.startswith(prefix + "/"):
            if best is None or len(prefix) > len(best[0]):
                best = (prefix, rank)
    return best


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    problems = []
    for file in sorted(root.rglob("*")):
        if file.suffix not in SUFFIXES or not file.is_file():
            continue
        rel = file.relative_to(root).as_posix()
        if rel.startswith("build/") or "/testdata/" in rel:
            continue
        own = layer_of(rel)
        if own is None:
            continue
        for number, line in enumerate(file.read_text(errors="replace").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            target = layer_of(match.group(1))
            if target is not None and target[1] > own[1]:
                problems.append(f"{rel}:{number}: {own[0]} includes {match.group(1)} of the higher layer {target[0]}")
    for problem in problems:
        print(problem)
    if problems:
        print(f"layer check: {len(problems)} upward include(s)")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
