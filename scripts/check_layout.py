#!/usr/bin/python3
"""Fails when a folder includes a header of a layer above it.

usage: check_layout.py [project dir]

Every quoted #include of a C++ file is found the way the build finds it (beside the including
file, then in the folders of the project that hold a header of that path) and the folder that
holds it must be the including file's own folder or one of the layers it stands on (LAYERS
below, the layering the top-level CMakeLists.txt describes). An include that matches headers in
several folders counts as the one among them the including folder may use; an include that
matches no header of the project (a system or library header) is not checked.
"""
import os
import re
import sys

# folder -> the folders it may include headers from (besides its own)
PRODUCT = ["segmentation", "regions", "inference", "pipeline", "photos", "app"]
LAYERS = {
    "segmentation": [],
    "regions": ["segmentation"],
    "inference": ["regions", "segmentation"],
    "pipeline": ["inference", "regions", "segmentation"],
    "photos": [],
    "app": ["pipeline", "photos", "inference", "regions", "segmentation"],
    "eval": ["photos"],
    "matlab": [],
    "python": PRODUCT + ["eval"],
    "training": ["segmentation", "regions", "inference", "pipeline", "photos", "app", "eval"],
    # test support: the hostile photo files every layer's tests may use, and the map hashes
    "tests": PRODUCT + ["eval"],
    "fuzz": PRODUCT + ["matlab", "tests"],
    "bench": PRODUCT + ["eval", "matlab", "studies/peers"],
    "studies": PRODUCT + ["eval", "bench"],
    "studies/peers": ["eval"],
}
# the test support headers of tests/ that the tests of every layer may include
SHARED_TEST_HEADERS = {"tests/hostile_files.h"}

SOURCE_SUFFIXES = (".cpp", ".h", ".cc", ".hpp")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def folder_of(path):
    """The layer a project file belongs to: studies/peers/x.cpp -> studies/peers, app/x.h -> app."""
    parts = path.split("/")
    if len(parts) > 2 and parts[0] == "studies" and parts[1] == "peers":
        return "studies/peers"
    return parts[0]


def project_files(top):
    for root, dirs, files in os.walk(top):
        rel_root = os.path.relpath(root, top)
        dirs[:] = [d for d in dirs
                   if not d.startswith(".") and not d.startswith("build")
                   and not (rel_root == "." and d in ("samples", "docs"))]
        for name in files:
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.normpath(os.path.join(rel_root, name))


def main():
    top = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                          os.path.join(os.path.dirname(__file__), ".."))
    files = sorted(project_files(top))
    headers = {}  # include text -> the project headers it can name
    for path in files:
        parts = path.split("/")
        for i in range(len(parts)):
            headers.setdefault("/".join(parts[i:]), []).append(path)

    problems = []
    for path in files:
        own = folder_of(path)
        if own not in LAYERS:
            problems.append(f"{path}: folder '{own}' has no place in the layering "
                            "(add it to scripts/check_layout.py)")
            continue
        with open(os.path.join(top, path), encoding="utf-8", errors="replace") as source:
            text = source.read()
        for match in INCLUDE.finditer(text):
            name = match.group(1)
            beside = os.path.normpath(os.path.join(os.path.dirname(path), name))
            if beside in files:
                candidates = [beside]
            else:
                candidates = headers.get(name, [])
            if not candidates:
                continue
            allowed = [c for c in candidates
                       if folder_of(c) == own or folder_of(c) in LAYERS[own]
                       or (c in SHARED_TEST_HEADERS and path.endswith("_test.cpp"))]
            if not allowed:
                line = text.count("\n", 0, match.start()) + 1
                above = ", ".join(sorted({folder_of(c) for c in candidates}))
                problems.append(f"{path}:{line}: includes \"{name}\" of {above}, "
                                f"which {own} does not stand on")
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} include(s) break the layering")
        return 1
    print(f"layering kept: {len(files)} files")
    return 0


if __name__ == "__main__":
    sys.exit(main())
