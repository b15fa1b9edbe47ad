/*
 * Gathers the descriptors of the object model's interfaces and enums into one type library
 * description, which TypeLibrary builds on its first call and returns by reference from then on.
 */
#include "type_library.h"

#include <span>
#include <vector>

#include "kvfc1/core_base.h"
#include "kvfc1/enums.h"
#include "kvfc1/object_type.h"
#include "kvfc1/type_tables.h"
#include "kvfc1/values.h"
#include "kvfc1_version.h"
#include "msgset.h"
#include "responses.h"
#include "session_manager.h"

namespace kvfc1 {

namespace {

// Keeps the arrays and the coclass beside the lib that points into them; a copy's lib would still
// point into the source object.
struct Assembled {
  std::vector<const kvcom::DispInterface*> interfaces;
  std::vector<const kvcom::EnumDesc*> enums;
  kvcom::CoclassDesc coclass{"KVSessionManager", CLSID_KVSessionManager, "KVSessionManager Class",
                             &kDispIKVSessionManager};
  kvcom::TypeLibDesc lib{};
};

// Appends pointers in their given order without removing duplicates; the descriptors themselves
// are not copied and must outlive the library.
template <class T>
void AddAll(std::vector<const T*>& to, std::span<const T* const> from) {
  to.insert(to.end(), from.begin(), from.end());
}

}  // namespace

// Concurrent first callers wait for a single build; if an allocation throws, the static stays
// uninitialised and the next call tries again.
const kvcom::TypeLibDesc& TypeLibrary() {
  // Assembled once from the tables of every part of the library; lives with the module.
  static const Assembled* assembled = [] {
    auto* a = new Assembled;
    // Assignment replaces the whole list, so it has to come before the AddAll calls.
    a->interfaces = {&kDispIKVSessionManager, &kDispIMsgSetRequest, &kDispIAttributesRqSet,
                     &kDispIMsgSetResponse,   &kDispIAttributesRsSet, &kDispIResponseList,
                     &kDispIResponse};
    AddAll(a->interfaces, CoreDispInterfaces());
    AddAll(a->interfaces, ValueDispInterfaces());
    AddAll(a->interfaces, EnumDispInterfaces());
    AddAll(a->interfaces, ObjectTypeDispInterfaces());
    AddAll(a->interfaces, GeneratedDispInterfaces());
    a->enums = {&kEnumENOpenMode, &kEnumENReleaseLevel, &kEnumENRqOnError};
    AddAll(a->enums, EnumDescs());
    AddAll(a->enums, GeneratedEnumDescs());
    // Filled last because data() and size() are snapshots: a later append could reallocate a
    // vector, leaving lib with a dangling pointer and an old count.
    a->lib = kvcom::TypeLibDesc{"KVFC1Lib",
                                LIBID_KVFC1Lib,
                                KVFC1_VERSION_MAJOR,
                                KVFC1_VERSION_MINOR,
                                KVFC1_TYPELIB_HELP,
                                0x409,
                                a->interfaces.data(),
                                a->interfaces.size(),
                                a->enums.data(),
                                a->enums.size(),
                                &a->coclass,
                                1};
    return a;
  }();
  return assembled->lib;
}

}  // namespace kvfc1
