"""Name-based identifiers, the same values as kvcom::ProjectGuid in C++.

Every class, interface and library identifier of the project is a version-5 UUID of the
name "<kind>:<Name>" (for example "iid:IAddress") in one project namespace, so the generator
and hand-written C++ derive identical values without a registry of numbers.
"""

import uuid

PROJECT_NAMESPACE = uuid.UUID("6f2b1c4e-93d7-5a10-8e41-2c7b05d96a13")


def project_guid(kind_and_name):
    return uuid.uuid5(PROJECT_NAMESPACE, kind_and_name)


def registry_form(guid):
    """"{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", as the registry holds it."""
    return "{" + str(guid).upper() + "}"


def cpp_literal(guid):
    """The GUID as a C++ initializer: GUID{0x..., 0x..., 0x..., {0x.., ...}}."""
    b = guid.bytes
    data4 = ", ".join(f"0x{x:02X}" for x in b[8:])
    return (f"GUID{{0x{int.from_bytes(b[0:4], 'big'):08X}, 0x{int.from_bytes(b[4:6], 'big'):04X}, "
            f"0x{int.from_bytes(b[6:8], 'big'):04X}, {{{data4}}}}}")
