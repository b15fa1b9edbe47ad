"""kvgen: generates the thin C++ side of the foundation classes from data files.

The generator reads the project's data (the tag list, the schema files of the element classes
and the table of request kinds), checks it as a whole and emits C++ sources into the build
folder:

    python3 -m kvgen check --tags foundation/core/tags.txt --schemas foundation/lists/*.kvs \\
                           --request-kinds foundation/core/request_kinds.kvs
    python3 -m kvgen emit  (the same inputs) --out <build>/generated

The schema format is described at the top of foundation/lists/common.kvs. Only the Python
standard library is used.
"""
