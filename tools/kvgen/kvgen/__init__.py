"""kvgen: generates the thin C++ side of the foundation classes from data files.

The generator reads the project's data (today the tag list; later the schema files of the
element classes), checks it as a whole and emits C++ sources into the build folder:

    python3 -m kvgen check --tags foundation/core/tags.txt
    python3 -m kvgen emit  --tags foundation/core/tags.txt --out <build>/generated

Only the Python standard library is used.
"""
