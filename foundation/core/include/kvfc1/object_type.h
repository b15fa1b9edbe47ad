// Object types: every object of the model tells its kind through a small descriptor object
// that holds an ENObjectType value (or, for a response, an ENResponseType value) and the kind's
// name.
//
// ENObjectType is the type library's enum. base_interfaces.h holds its fixed values and the
// descriptor interfaces, for clients; this header adds the creators and dispatch tables. The
// values of the generated classes (111-465) are emitted by tools/kvgen as constants of this
// enum type (e.g. `inline constexpr ENObjectType otPaymentMethodRetList = ENObjectType(407);`),
// and the type library's description of the enum is FixedObjectTypeValues() merged with the
// generated list.
#pragma once

#include <span>
#include <string_view>

#include "com/dispatch.h"
#include "kvfc1/base_interfaces.h"

namespace kvfc1 {

extern const kvcom::DispInterface kDispIObjectType;
extern const kvcom::DispInterface kDispIResponseType;

/// Creators of the descriptor (the object class is private to object_type.cpp). Each sets
/// *out to null first, then gives the new object with one reference: S_OK, E_OUTOFMEMORY, or
/// E_POINTER for a null out. The name (UTF-16) is copied. The object answers IUnknown,
/// IDispatch, IObjectType and IResponseType and never changes.
struct CObjectType {
  static HRESULT Create(IObjectType** out, short value, std::u16string_view name) noexcept;
  static HRESULT CreateResponseType(IResponseType** out, short value, std::u16string_view name) noexcept;
  /// The same from UTF-8 names.
  static HRESULT Create(IObjectType** out, short value, std::string_view name) noexcept;
  static HRESULT CreateResponseType(IResponseType** out, short value, std::string_view name) noexcept;
};

/// The fixed ENObjectType constants (otNA, 101-104 and the end marker) for the type library.
std::span<const kvcom::EnumValue> FixedObjectTypeValues();
/// The dispatch tables of IObjectType and IResponseType, for the type library.
std::span<const kvcom::DispInterface* const> ObjectTypeDispInterfaces();

}  // namespace kvfc1

KVCOM_DISPATCH_TABLE(IObjectType, ::kvfc1::kDispIObjectType);
KVCOM_DISPATCH_TABLE(IResponseType, ::kvfc1::kDispIResponseType);
