"""The tag list: every kvXML element and attribute name, one per line.

A name's position in the list is its tag id, the number the library uses for the name
everywhere, so the list must be strictly sorted by byte value (the response reader looks
names up by binary search) and every name must be usable as a C++ identifier (each gets a
compile-time constant). Blank lines and lines starting with '#' are comments.
"""

import re
from dataclasses import dataclass, field

from .errors import CheckError

# The table's end marker stands after the last name; it is no name of the vocabulary.
END_MARKER = "LastTagEntry"

_NAME = re.compile(r"[A-Za-z][A-Za-z0-9_]*\Z")


@dataclass
class TagList:
    path: str
    names: list = field(default_factory=list)
    lines: list = field(default_factory=list)  # source line of each name

    def index(self, name):
        return self.names.index(name)


def load(path):
    tags = TagList(path)
    with open(path, encoding="ascii") as f:
        for number, raw in enumerate(f, start=1):
            line = raw.strip()
            if not line or line.startswith("#"):
                continue
            tags.names.append(line)
            tags.lines.append(number)
    return tags


def check(tags, expect_count=None):
    """All problems of the list, as CheckError messages (an empty list when it is sound)."""
    problems = []

    def at(i, message):
        problems.append(f"{tags.path}:{tags.lines[i]}: {message}")

    seen = {}
    for i, name in enumerate(tags.names):
        if not _NAME.match(name):
            at(i, f"'{name}' is not a valid name (letters, digits and '_', starting with a letter)")
        if name == END_MARKER:
            at(i, f"'{END_MARKER}' is the table's end marker and cannot be a name")
        if name in seen:
            at(i, f"'{name}' is listed twice (first at line {tags.lines[seen[name]]})")
        else:
            seen[name] = i
        if i > 0 and name.encode() <= tags.names[i - 1].encode():
            at(i, f"'{name}' is out of order: it must sort after '{tags.names[i - 1]}' by byte value")
    if expect_count is not None and len(tags.names) != expect_count:
        problems.append(f"{tags.path}: {len(tags.names)} names, expected {expect_count}")
    if not tags.names:
        problems.append(f"{tags.path}: no names")
    return problems


def load_checked(path, expect_count=None):
    tags = load(path)
    problems = check(tags, expect_count)
    if problems:
        raise CheckError(problems)
    return tags
