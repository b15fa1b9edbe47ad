// The library's own result codes (interface facility) and the ids of its string table.
//
// [described]: the code comes with error information (GetErrorInfo) whose description tells
// what failed. The others come alone, as every code of the value, enum and list accessors does.
#pragma once

#include "com/base.h"

namespace kvfc1 {

/// Value not set.
inline constexpr HRESULT KV_E_NOT_SET = HResultFromBits(0x80040300);
/// The response document failed to parse [described: the parser's message].
inline constexpr HRESULT KV_E_PARSE = HResultFromBits(0x80040301);
/// Enum value or enum name outside its table [described from BeginSession only].
inline constexpr HRESULT KV_E_ENUM_RANGE = HResultFromBits(0x80040302);
/// Index or value out of range.
inline constexpr HRESULT KV_E_OUT_OF_RANGE = HResultFromBits(0x80040303);
/// Text longer than its maximum.
inline constexpr HRESULT KV_E_TOO_LONG = HResultFromBits(0x80040304);
/// Value not valid for its type.
inline constexpr HRESULT KV_E_INVALID_VALUE = HResultFromBits(0x80040305);
/// Value is set empty.
inline constexpr HRESULT KV_E_SET_EMPTY = HResultFromBits(0x80040306);
/// The message set failed verification [described: the verification text].
inline constexpr HRESULT KV_E_VERIFY = HResultFromBits(0x80040307);
/// The request processor cannot be created [described].
inline constexpr HRESULT KV_E_NO_PROCESSOR = HResultFromBits(0x80040308);
/// The request processor's module is missing from the process or too old [described].
inline constexpr HRESULT KV_E_OLD_PROCESSOR = HResultFromBits(0x80040309);
/// Unsupported kvXML version [described].
inline constexpr HRESULT KV_E_VERSION = HResultFromBits(0x8004030A);
/// Request not supported at the message set's kvXML version [described, but not from
/// the child getters that need kvXML 1.1].
inline constexpr HRESULT KV_E_NOT_IN_VERSION = HResultFromBits(0x8004030B);
/// No session has been begun [described].
inline constexpr HRESULT KV_E_NO_SESSION = HResultFromBits(0x8004040C);

/// The library's string-table ids.
enum StringId : UINT {
  IDS_INTERNAL_PARSE = 603,
  IDS_NO_SESSION = 604,
  IDS_REQUIRED_MISSING = 610,
  IDS_REQUIRED_LIST_EMPTY = 616,
  IDS_LIST_BLOCK = 617,
  IDS_END_OF = 618,
  IDS_INTERNAL_PARSE2 = 619,
  IDS_OUT_OF_MEMORY = 620,
  IDS_INTERNAL = 621,
  IDS_ELEMENT = 623,
  IDS_LIST_EMPTY = 624,
  IDS_ENUM_RANGE = 625,
  IDS_REQUIRED_EMPTY = 626,
  IDS_OR_MULTIPLE = 627,
  IDS_NO_ONERROR = 628,
  IDS_CANNOT_CREATE = 629,
  IDS_OLD_PROCESSOR = 630,
  IDS_UNSUPPORTED_VERSION = 631,
  IDS_NOT_IN_VERSION = 632,
};

/// The no-limit value given to creators of limited values when an element has no limit.
inline constexpr int kNoLimit = -1111111111;

}  // namespace kvfc1
