"""The request kinds: the fixed, ordered table of the message set's requests.

Each row: the request (its element without "Rq"), the class its Append method makes ("-" for
none), the class that holds its response's detail, that class's kind (record or list) and the
first kvXML version that accepts the request. The i-th row's response type is 1001 + i.
"""

import re
from dataclasses import dataclass

FIRST_RESPONSE_TYPE = 1001
DETAIL_KINDS = ("record", "list")
VERSIONS = {"1.0": 0, "1.1": 1}

_NAME = re.compile(r"[A-Z][A-Za-z0-9_]*\Z")


@dataclass
class RequestKind:
    index: int
    request: str             # "CustomerQuery"
    cls: str | None          # "CCustomerQuery", None when the request carries no object
    detail: str              # "CCustomerRetList"
    detail_kind: str         # record | list
    since_minor: int
    line: int

    @property
    def response_type(self):
        return FIRST_RESPONSE_TYPE + self.index

    @property
    def rq(self):
        return self.request + "Rq"

    @property
    def rs(self):
        return self.request + "Rs"

    @property
    def interface(self):
        return "I" + self.cls[1:] if self.cls else None


@dataclass
class KindTable:
    path: str
    kinds: list


def parse_text(text, path):
    """Reads the table; returns (KindTable, problems, warnings).

    A row whose kind is run into the detail name ("CreditCardCreditRetListlist", a column too
    narrow for the name) is read as the two words it stands for, and reported as a problem:
    `check` refuses it, `emit` goes on with a warning.
    """
    kinds, problems, warnings = [], [], []
    for number, raw in enumerate(text.splitlines(), start=1):
        line = raw.split("#", 1)[0].strip()
        if not line:
            continue
        fields = line.split()
        where = f"{path}:{number}"
        if len(fields) == 4:
            for kind in DETAIL_KINDS:
                glued = fields[2]
                if glued.endswith(kind) and len(glued) > len(kind) and glued[:-len(kind)].endswith(("Ret", "RetList")):
                    fields[2:3] = [glued[:-len(kind)], kind]
                    message = (f"{where}: the kind is run into the detail name '{glued}'; "
                               f"read as '{fields[2]} {kind}' (put a blank between them)")
                    problems.append(message)
                    warnings.append(message)
                    break
        if len(fields) != 5:
            problems.append(f"{where}: a row is: request class detail kind since")
            continue
        request, cls, detail, kind, since = fields
        bad = False
        for name in (request, detail) + (() if cls == "-" else (cls,)):
            if not _NAME.match(name):
                problems.append(f"{where}: '{name}' is not a name")
                bad = True
        if kind not in DETAIL_KINDS:
            problems.append(f"{where}: kind '{kind}' is neither record nor list")
            bad = True
        if since not in VERSIONS:
            problems.append(f"{where}: since '{since}' is neither 1.0 nor 1.1")
            bad = True
        if bad:
            continue
        kinds.append(RequestKind(len(kinds), request, None if cls == "-" else "C" + cls, "C" + detail, kind,
                                 VERSIONS[since], number))
    seen = {}
    for k in kinds:
        if k.request in seen:
            problems.append(f"{path}:{k.line}: request {k.request} is listed twice (first at line {seen[k.request]})")
        else:
            seen[k.request] = k.line
    if not kinds:
        problems.append(f"{path}: no request kinds")
    return KindTable(path, kinds), problems, warnings


def parse_file(path, shown_as=None):
    """Reads the file at `path`; messages name it `shown_as` (default: path)."""
    with open(path, encoding="ascii") as f:
        return parse_text(f.read(), shown_as or path)
