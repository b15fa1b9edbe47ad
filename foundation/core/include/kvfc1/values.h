// The value types: one value object per simple kvXML element (a name, an amount, a date ...).
//
// The interfaces are declared in value_interfaces.h, which a client compiles against; this
// header adds what only the library links: their dispatch tables and the creators.
//
// Value objects are made only by the library, through the creators below (they have no class
// identifier). A creator class `CKVxxxType` here carries only the creator: the object class
// itself is private to values.cpp. Every creator sets *out to null first and returns S_OK
// with one reference in *out, or E_OUTOFMEMORY (E_POINTER for a null out). The trailing
// `writable` argument is the calling getter's writable flag; value objects do not use it.
//
// The internal side (set/empty flags and the kvXML text) is reached with
// kvfc1::AsBasicProperty (basic_property.h).
#pragma once

#include <span>

#include "com/dispatch.h"
#include "kvfc1/basic_property.h"
#include "kvfc1/errors.h"
#include "kvfc1/value_interfaces.h"
#include "kvfc1/value_text.h"

// ---- dispatch tables -------------------------------------------------------------------------

namespace kvfc1 {

extern const kvcom::DispInterface kDispIBasicPropertyType;
extern const kvcom::DispInterface kDispIKVStringType;
extern const kvcom::DispInterface kDispIKVIDType;
extern const kvcom::DispInterface kDispIKVIntType;
extern const kvcom::DispInterface kDispIKVBoolType;
extern const kvcom::DispInterface kDispIKVAmountType;
extern const kvcom::DispInterface kDispIKVPriceType;
extern const kvcom::DispInterface kDispIKVPercentType;
extern const kvcom::DispInterface kDispIKVQuanType;
extern const kvcom::DispInterface kDispIKVDateType;
extern const kvcom::DispInterface kDispIKVDateTimeType;
extern const kvcom::DispInterface kDispIKVTimeIntervalType;

/// The dispatch tables of IBasicPropertyType and the eleven value interfaces, base first, for
/// the type library (which lists them together with enums.h's and object_type.h's).
std::span<const kvcom::DispInterface* const> ValueDispInterfaces();

}  // namespace kvfc1

KVCOM_DISPATCH_TABLE(IBasicPropertyType, ::kvfc1::kDispIBasicPropertyType);
KVCOM_DISPATCH_TABLE(IKVStringType, ::kvfc1::kDispIKVStringType);
KVCOM_DISPATCH_TABLE(IKVIDType, ::kvfc1::kDispIKVIDType);
KVCOM_DISPATCH_TABLE(IKVIntType, ::kvfc1::kDispIKVIntType);
KVCOM_DISPATCH_TABLE(IKVBoolType, ::kvfc1::kDispIKVBoolType);
KVCOM_DISPATCH_TABLE(IKVAmountType, ::kvfc1::kDispIKVAmountType);
KVCOM_DISPATCH_TABLE(IKVPriceType, ::kvfc1::kDispIKVPriceType);
KVCOM_DISPATCH_TABLE(IKVPercentType, ::kvfc1::kDispIKVPercentType);
KVCOM_DISPATCH_TABLE(IKVQuanType, ::kvfc1::kDispIKVQuanType);
KVCOM_DISPATCH_TABLE(IKVDateType, ::kvfc1::kDispIKVDateType);
KVCOM_DISPATCH_TABLE(IKVDateTimeType, ::kvfc1::kDispIKVDateTimeType);
KVCOM_DISPATCH_TABLE(IKVTimeIntervalType, ::kvfc1::kDispIKVTimeIntervalType);

// ---- creators --------------------------------------------------------------------------------

namespace kvfc1 {

/// Text up to `maxLength` UTF-16 units; kNoLimit, 0 or a negative maximum impose none.
struct CKVStringType {
  static HRESULT Create(IKVStringType** out, int maxLength, bool writable = false) noexcept;
};
/// Identifier text of at most 36 UTF-16 units.
struct CKVIDType {
  static HRESULT Create(IKVIDType** out, bool writable = false) noexcept;
};
/// 32-bit integer up to `maxValue` (kNoLimit: none); no lower bound.
struct CKVIntType {
  static HRESULT Create(IKVIntType** out, int maxValue, bool writable = false) noexcept;
};
struct CKVBoolType {
  static HRESULT Create(IKVBoolType** out, bool writable = false) noexcept;
};
/// Two decimals, |x| <= 99999999.99.
struct CKVAmountType {
  static HRESULT Create(IKVAmountType** out, bool writable = false) noexcept;
};
/// Two to five decimals, |x| <= 99999999.99999.
struct CKVPriceType {
  static HRESULT Create(IKVPriceType** out, bool writable = false) noexcept;
};
/// One to five decimals, |x| <= 9999999.99999.
struct CKVPercentType {
  static HRESULT Create(IKVPercentType** out, bool writable = false) noexcept;
};
/// Up to five decimals, |x| <= 9999999.99999.
struct CKVQuanType {
  static HRESULT Create(IKVQuanType** out, bool writable = false) noexcept;
};
struct CKVDateType {
  static HRESULT Create(IKVDateType** out, bool writable = false) noexcept;
};
struct CKVDateTimeType {
  static HRESULT Create(IKVDateTimeType** out, bool writable = false) noexcept;
};
/// Minutes 0 to 1440, written "PT%dH%02dM".
struct CKVTimeIntervalType {
  static HRESULT Create(IKVTimeIntervalType** out, bool writable = false) noexcept;
};

}  // namespace kvfc1
