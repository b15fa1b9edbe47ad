"""Command line: `check` reads and checks every input; `emit` checks, then writes the C++.

    python3 -m kvgen check --tags T [--schemas S...] [--request-kinds K]
    python3 -m kvgen emit  --tags T [--schemas S...] [--request-kinds K] --out DIR [--stamp F]

With only --tags, the tag table and its constants are all there is. With schemas or request
kinds, everything else follows too (see the emit_* modules). `check` lists the tag names that
no schema uses yet; that is information, not a failure.

Exit status 0 on success, 1 when the inputs are inconsistent (each problem on stderr as
"file:line: message"), 2 on a usage error.
"""

import argparse
import os
import sys

from . import emit_classes, emit_kinds, emit_manifest, emit_tags, emit_typelib, kinds, model, output, schema, tags
from .errors import CheckError


def _source_label(path):
    # Generated files name their source relative to the repository, never the build machine.
    parts = os.path.normpath(os.path.abspath(path)).split(os.sep)
    for anchor in ("foundation", "tools"):
        if anchor in parts:
            return "/".join(parts[parts.index(anchor):])
    return "/".join(parts[-2:])


def _inputs(args, strict):
    """Loads and checks everything; returns (tags, model or None, kinds table or None)."""
    tag_list = tags.load_checked(args.tags, args.expect_tag_count)
    if not args.schemas and not args.request_kinds:
        return tag_list, None, None
    problems, schemas = [], []
    for path in sorted(args.schemas, key=lambda p: (schema.label_of(p), p)):
        sch, found = schema.parse_file(path, _source_label(path))
        problems += found
        schemas.append(sch)
    labels = {}
    for sch in schemas:
        if sch.label in labels:
            problems.append(f"{sch.path}: its generated files would be those of {labels[sch.label]}")
        labels[sch.label] = sch.path
    table = None
    if args.request_kinds:
        table, found, warnings = kinds.parse_file(args.request_kinds, _source_label(args.request_kinds))
        if strict:
            problems += found
        else:
            problems += [p for p in found if p not in warnings]
            for warning in warnings:
                print(f"kvgen: warning: {warning}", file=sys.stderr)
    return tag_list, model.build(schemas, tag_list, table, problems), table


def cmd_check(args):
    tag_list, built, table = _inputs(args, strict=True)
    print(f"kvgen: {len(tag_list.names)} tag names, sorted and unique")
    if built is not None:
        print(f"kvgen: {len(built.schemas)} schema files, {len(built.classes)} classes, {len(built.lists)} lists"
              + (f", {len(table.kinds)} request kinds" if table else ""))
        unused = built.unused_tags()
        if unused:
            print(f"kvgen: {len(unused)} tag names that no schema uses yet:")
            for i in range(0, len(unused), 8):
                print("    " + " ".join(unused[i:i + 8]))
    return 0


def cmd_emit(args):
    tag_list, built, table = _inputs(args, strict=False)
    files = {}
    written = emit_tags.emit(tag_list, args.out, _source_label(args.tags))
    if built is not None:
        kind_rows = table.kinds if table else []
        kinds_source = table.path if table else "no request kinds"
        files.update(emit_classes.files(built, args.out))
        files.update(emit_kinds.files(built, kind_rows, args.out, kinds_source))
        files.update(emit_typelib.files(built, kind_rows, args.out, emit_classes.SCHEMA_SOURCES + " and " + kinds_source))
        files.update(emit_manifest.files(built, kind_rows, args.out, emit_classes.SCHEMA_SOURCES))
    written += [path for path, text in files.items() if output.write_if_changed(path, text)]
    for path in written:
        print(f"kvgen: wrote {path}")
    if args.list_outputs:
        for path in sorted(files):
            print(path)
    if args.stamp:
        os.makedirs(os.path.dirname(args.stamp) or ".", exist_ok=True)
        with open(args.stamp, "w", encoding="ascii") as f:
            f.write("ok\n")
    return 0


def main(argv=None):
    parser = argparse.ArgumentParser(prog="kvgen", description=__doc__.splitlines()[0])
    sub = parser.add_subparsers(dest="command", required=True)
    for name, func in (("check", cmd_check), ("emit", cmd_emit)):
        p = sub.add_parser(name)
        p.add_argument("--tags", required=True, help="the tag list (one name per line)")
        p.add_argument("--expect-tag-count", type=int, default=None,
                       help="fail unless the list holds exactly this many names")
        p.add_argument("--schemas", nargs="*", default=[], help="the schema files (*.kvs)")
        p.add_argument("--request-kinds", default=None, help="the table of request kinds")
        if name == "emit":
            p.add_argument("--out", required=True, help="folder that receives include/, src/ and test/")
            p.add_argument("--stamp", default=None, help="file touched after a successful run")
            p.add_argument("--list-outputs", action="store_true", help="print every generated path")
        p.set_defaults(func=func)
    args = parser.parse_args(argv)
    try:
        return args.func(args)
    except CheckError as e:
        for problem in e.problems:
            print(problem, file=sys.stderr)
        return 1
    except OSError as e:
        print(f"kvgen: {e}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
