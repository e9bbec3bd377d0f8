#!/usr/bin/env python3
"""Lists what each folder of a part of the tree includes from its sibling
folders, and fails when the folders include each other in a circle.

  scripts/folder-cycles.py [FOLDER]     (vkc by default)

The folders are FOLDER's subfolders; each one's files (sources, headers and
resource scripts, at any depth) are read for their #include lines.  An
include names a file as the compiler finds it: beside the including file,
from the tree's root (which is on every include path: "vkc/store/x.h"), or,
for a bare name found in neither place, the one file of the tree whose path
ends with that name (a name that two files end with, or none, names no
folder).  An include of a file in another of FOLDER's subfolders is an edge
between the two folders.

Prints one line per folder with the folders it includes and how many
include lines each takes, then one line "cycle: a -> b -> a" for each
circle of folders, each followed by the include lines behind its edges.
Exits 1 when there is a circle, 2 on a bad argument, 0 otherwise.
"""

import os
import re
import sys

SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp", ".inc", ".rc")
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]')
ROOT = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))


def skipped(parent, name):
    """Hidden folders, and the build trees at the tree's root (build/, build-*/)."""
    return name.startswith(".") or (parent == ROOT and name.startswith("build"))


def tree_files(top):
    for folder, dirs, files in os.walk(top):
        dirs[:] = sorted(d for d in dirs if not skipped(folder, d))
        for name in sorted(files):
            yield os.path.join(folder, name)


def folder_of(path, base):
    """FOLDER's subfolder that holds path, or None."""
    rel = os.path.relpath(path, base)
    if rel.startswith(".."):
        return None
    parts = rel.split(os.sep)
    return parts[0] if len(parts) > 1 else None


def main(argv):
    root = ROOT
    if len(argv) > 2:
        print("usage: folder-cycles.py [FOLDER]", file=sys.stderr)
        return 2
    target = argv[1] if len(argv) == 2 else "vkc"
    base = os.path.realpath(target if os.path.isabs(target) else os.path.join(root, target))
    if not os.path.isdir(base):
        print("folder-cycles: no folder %s" % target, file=sys.stderr)
        return 2

    # Every file of the tree by the ends of its path, for bare names.
    by_suffix = {}
    for path in tree_files(root):
        parts = os.path.relpath(path, root).split(os.sep)
        for i in range(len(parts)):
            by_suffix.setdefault("/".join(parts[i:]), []).append(path)

    def resolve(including, name):
        for candidate in (os.path.join(os.path.dirname(including), name), os.path.join(root, name)):
            if os.path.isfile(candidate):
                return os.path.realpath(candidate)
        found = by_suffix.get(os.path.normpath(name).replace(os.sep, "/"), [])
        return os.path.realpath(found[0]) if len(found) == 1 else None

    folders = sorted(d for d in os.listdir(base) if os.path.isdir(os.path.join(base, d)) and not skipped(base, d))
    # edges[a][b]: the include lines of a that name a file of b.
    edges = {f: {} for f in folders}
    for folder in folders:
        for path in tree_files(os.path.join(base, folder)):
            if not path.endswith(SOURCE_SUFFIXES):
                continue
            with open(path, encoding="utf-8", errors="replace") as source:
                for number, line in enumerate(source, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    included = resolve(path, match.group(1))
                    other = included and folder_of(included, base)
                    if other and other != folder:
                        where = "%s:%d: %s" % (os.path.relpath(path, root), number, line.strip())
                        edges[folder].setdefault(other, []).append(where)

    name = os.path.relpath(base, root)
    for folder in folders:
        listed = ", ".join("%s (%d)" % (other, len(lines)) for other, lines in sorted(edges[folder].items()))
        print("%s/%s -> %s" % (name, folder, listed or "none"))

    # Each circle once: for every edge a -> b, the shortest way from b back
    # to a closes one; rotations of a circle found already are dropped.
    def shortest_way(start, goal):
        previous = {start: None}
        queue = [start]
        for node in queue:
            if node == goal:
                way = []
                while node is not None:
                    way.append(node)
                    node = previous[node]
                return way[::-1]
            for nxt in sorted(edges[node]):
                if nxt not in previous:
                    previous[nxt] = node
                    queue.append(nxt)
        return None

    cycles = []
    seen = set()
    for a in folders:
        for b in sorted(edges[a]):
            back = shortest_way(b, a)
            if not back:
                continue
            circle = [a] + back[:-1]
            turn = circle.index(min(circle))
            key = tuple(circle[turn:] + circle[:turn])
            if key not in seen:
                seen.add(key)
                cycles.append(list(key))

    for circle in cycles:
        print("cycle: " + " -> ".join(circle + [circle[0]]))
        for i, a in enumerate(circle):
            b = circle[(i + 1) % len(circle)]
            lines = edges[a][b]
            print("  %s -> %s: %d include(s), as %s" % (a, b, len(lines), lines[0]))
    if cycles:
        print("%s: %d cycle(s) between folders: a folder includes from one that includes it" % (name, len(cycles)))
        return 1
    print("%s: no folder includes from a folder that includes it" % name)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
