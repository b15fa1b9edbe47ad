"""Emits the tag table and the compile-time tag constants.

    include/kvfc1/tag_ids.h   kvfc1::kTagCount and kvfc1::tag::<Name> = position
    src/tag_table.cpp         kvfc1::TagDefs (the names and the end marker) and the
                              length-carrying views the look-ups search

The declarations that code includes are in foundation/core/include/kvfc1/tags.h.
"""

import os

from . import output
from .tags import END_MARKER


def header(tags, source):
    lines = [output.banner(source),
             "// Tag ids: a kvXML name's position in the sorted tag table (kvfc1/tags.h).\n",
             "#pragma once\n\n",
             "namespace kvfc1 {\n\n",
             f"/// Number of names in the tag table (ids 0 to {len(tags.names) - 1}).\n",
             f"inline constexpr int kTagCount = {len(tags.names)};\n\n",
             "namespace tag {\n\n"]
    for i, name in enumerate(tags.names):
        lines.append(f"inline constexpr int {name} = {i};\n")
    lines.append("\n}  // namespace tag\n\n}  // namespace kvfc1\n")
    return "".join(lines)


def table(tags, source):
    lines = [output.banner(source),
             "#include <algorithm>\n#include <string_view>\n\n",
             '#include "kvfc1/tags.h"\n\n',
             "namespace kvfc1 {\n\n",
             "const char* const TagDefs[kTagCount + 1] = {\n"]
    for name in tags.names:
        lines.append(f"    {output.cpp_string(name)},\n")
    lines.append(f"    {output.cpp_string(END_MARKER)},\n}};\n\n")
    lines.append("namespace detail {\n\n")
    lines.append("constexpr std::string_view kTagNames[kTagCount] = {\n")
    for name in tags.names:
        lines.append(f"    {{{output.cpp_string(name)}, {len(name)}}},\n")
    lines.append("};\n\n")
    lines.append("// The look-ups rely on the order; the generator checked it, the compiler checks again.\n")
    lines.append("static_assert(std::ranges::is_sorted(kTagNames));\n\n")
    lines.append("}  // namespace detail\n\n}  // namespace kvfc1\n")
    return "".join(lines)


def emit(tags, out_dir, source):
    """Writes both files under out_dir; returns the paths written (changed) this time."""
    files = {
        os.path.join(out_dir, "include", "kvfc1", "tag_ids.h"): header(tags, source),
        os.path.join(out_dir, "src", "tag_table.cpp"): table(tags, source),
    }
    return [path for path, text in files.items() if output.write_if_changed(path, text)]
