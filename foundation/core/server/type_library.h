// The type library KVFC1Lib 1.1: every interface and enum of the object model.
#pragma once

#include "com/dispatch.h"

namespace kvfc1 {

inline constexpr GUID LIBID_KVFC1Lib = kvcom::ProjectGuid("libid:KVFC1Lib");

const kvcom::TypeLibDesc& TypeLibrary();

}  // namespace kvfc1
