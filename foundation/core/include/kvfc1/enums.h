// The 24 enum value types: a kvXML element whose content is one word of a fixed set, set and
// read as a number of a type-library enum or as the word itself.
//
// The enums and the `IKVEN<Name>Type` interfaces are declared in enum_interfaces.h, which a
// client compiles against; this header adds what only the library links.
//
// Creators: `kvfc1::CKVEN<Name>Type::Create(IKVEN<Name>Type** out, bool writable = false)`
// (the object class is private to enums.cpp; `writable` is not used). The name tables and the
// two searches are public because the account-type list uses them too.
#pragma once

#include <span>
#include <string_view>

#include "kvfc1/enum_interfaces.h"
#include "kvfc1/values.h"

namespace kvfc1 {

/// One enum's name table: the kvXML words in value order (`names` ends with a null entry).
struct EnumTable {
  const char* enum_name;      // "ENAccountType"
  const char* const* names;   // words, null-terminated
  int count;
};

/// The word of `value`; null when value is negative or not below the count.
const char* LookupEnumName(const EnumTable& table, long value) noexcept;
/// The value of the first entry equal to `word` (bytes, case counts); -1 when none.
int LookupEnumValue(const EnumTable& table, std::string_view word) noexcept;

/// The table of enum E (ENAccountType ...).
template <class E>
const EnumTable& EnumTableOf() noexcept;

#define KVFC1_ENUM_DECLARE(Name)                                                     \
  extern const EnumTable kTableEN##Name;                                             \
  template <>                                                                        \
  inline const EnumTable& EnumTableOf<EN##Name>() noexcept { return kTableEN##Name; } \
  extern const kvcom::DispInterface kDispIKVEN##Name##Type;                          \
  struct CKVEN##Name##Type {                                                         \
    static HRESULT Create(IKVEN##Name##Type** out, bool writable = false) noexcept;  \
  };
KVFC1_ENUM_TYPES(KVFC1_ENUM_DECLARE)
#undef KVFC1_ENUM_DECLARE

/// The dispatch tables of the 24 enum value interfaces, for the type library.
std::span<const kvcom::DispInterface* const> EnumDispInterfaces();
/// The 24 type-library enums with their constants.
std::span<const kvcom::EnumDesc* const> EnumDescs();

}  // namespace kvfc1

#define KVFC1_ENUM_DISPATCH(Name) KVCOM_DISPATCH_TABLE(IKVEN##Name##Type, ::kvfc1::kDispIKVEN##Name##Type);
KVFC1_ENUM_TYPES(KVFC1_ENUM_DISPATCH)
#undef KVFC1_ENUM_DISPATCH
