// Object types: every object of the model tells its kind through a small descriptor object
// that holds an ENObjectType value (or, for a response, an ENResponseType value) and the kind's
// name.
//
// ENObjectType is the type library's enum. This header holds its fixed values; the values of
// the generated classes (111-465) are emitted by tools/kvgen as constants of this enum type
// (e.g. `inline constexpr ENObjectType otPaymentMethodRetList = ENObjectType(407);`), and the
// type library's description of the enum is FixedObjectTypeValues() merged with the generated
// list.
#pragma once

#include <span>
#include <string_view>

#include "com/dispatch.h"

enum ENObjectType : int {
  otNA = -1,
  otBSTRList = 101,
  otENAccountTypeList = 102,
  otKVBaseRef = 103,
  otKVBaseRefList = 104,
  otThisIsNotTheLast_MoreToComeInTheFuture = 466,
};

/// Dispatch identifiers 1 and 2; help strings "method GetValue", "method GetAsString".
struct IObjectType : IDispatch {
  virtual HRESULT GetValue(SHORT* value) = 0;
  virtual HRESULT GetAsString(BSTR* name) = 0;
};
KVCOM_INTERFACE(IObjectType, IDispatch, kvcom::ProjectGuid("iid:IObjectType"));

/// The descriptor of a response's kind (an ENResponseType value); no member of its own.
struct IResponseType : IObjectType {};
KVCOM_INTERFACE(IResponseType, IObjectType, kvcom::ProjectGuid("iid:IResponseType"));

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
