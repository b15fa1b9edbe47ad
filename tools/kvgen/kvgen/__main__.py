"""Command line: `check` reads and checks every input; `emit` checks, then writes the C++.

Exit status 0 on success, 1 when the inputs are inconsistent (each problem on stderr as
"file:line: message"), 2 on a usage error.
"""

import argparse
import os
import sys

from . import emit_tags, tags
from .errors import CheckError


def _inputs(args):
    """Loads and checks everything; the schema files will join the tag list here."""
    return {"tags": tags.load_checked(args.tags, args.expect_tag_count)}


def _source_label(path):
    # Generated files name their source relative to the repository, never the build machine.
    parts = os.path.normpath(os.path.abspath(path)).split(os.sep)
    for anchor in ("foundation", "tools"):
        if anchor in parts:
            return "/".join(parts[parts.index(anchor):])
    return os.path.basename(path)


def cmd_check(args):
    inputs = _inputs(args)
    print(f"kvgen: {len(inputs['tags'].names)} tag names, sorted and unique")
    return 0


def cmd_emit(args):
    inputs = _inputs(args)
    written = emit_tags.emit(inputs["tags"], args.out, _source_label(args.tags))
    for path in written:
        print(f"kvgen: wrote {path}")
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
        if name == "emit":
            p.add_argument("--out", required=True, help="folder that receives include/ and src/")
            p.add_argument("--stamp", default=None, help="file touched after a successful run")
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
