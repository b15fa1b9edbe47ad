// The value interfaces as a client sees them: IBasicPropertyType (dispatch identifiers 1-4)
// and one dual interface per value type, whose own members have identifiers 5 upward. They
// live in the global namespace as the type library's interfaces do; their identifiers are
// kvcom::ProjectGuid("iid:<InterfaceName>"). The creators and dispatch tables are the
// library's (values.h).
#pragma once

#include "com/dispatch.h"

// Declares the abstract contracts through which a client reads and writes one typed value. The
// base interface handles the state that all value types share, keeping a value that is not set
// apart from one that is set but empty, and each derived interface adds a setter and getter in its
// own C++ type. Clients call through the vtable, so the order of the methods is part of the
// contract and new ones can't go between existing ones.
struct IBasicPropertyType : IDispatch {
  virtual HRESULT IsSet(VARIANT_BOOL* value) = 0;    // 1
  virtual HRESULT IsEmpty(VARIANT_BOOL* value) = 0;  // 2
  virtual HRESULT Unset() = 0;                       // 3
  virtual HRESULT SetEmpty() = 0;                    // 4
};
KVCOM_INTERFACE(IBasicPropertyType, IDispatch, kvcom::ProjectGuid("iid:IBasicPropertyType"));

// The maximum length comes back as text, so a caller must parse it before comparing. By the COM
// rule for out parameters, the caller frees each returned BSTR with SysFreeString.
struct IKVStringType : IBasicPropertyType {
  virtual HRESULT SetValue(BSTR value) = 0;         // 5
  virtual HRESULT GetValue(BSTR* value) = 0;        // 6
  virtual HRESULT GetMaxLength(BSTR* value) = 0;    // 7
};
KVCOM_INTERFACE(IKVStringType, IBasicPropertyType, kvcom::ProjectGuid("iid:IKVStringType"));

// Derives from the base rather than from IKVStringType, so a pointer to one can't stand in for the
// other although their first two methods match.
struct IKVIDType : IBasicPropertyType {
  virtual HRESULT SetValue(BSTR value) = 0;   // 5
  virtual HRESULT GetValue(BSTR* value) = 0;  // 6
};
KVCOM_INTERFACE(IKVIDType, IBasicPropertyType, kvcom::ProjectGuid("iid:IKVIDType"));

struct IKVIntType : IBasicPropertyType {
  virtual HRESULT SetValue(LONG value) = 0;       // 5
  virtual HRESULT GetValue(LONG* value) = 0;      // 6
  virtual HRESULT GetMaxValue(BSTR* value) = 0;   // 7
};
KVCOM_INTERFACE(IKVIntType, IBasicPropertyType, kvcom::ProjectGuid("iid:IKVIntType"));

// VARIANT_TRUE is -1, not 1, so test results against VARIANT_FALSE.
struct IKVBoolType : IBasicPropertyType {
  virtual HRESULT SetValue(VARIANT_BOOL value) = 0;   // 5
  virtual HRESULT GetValue(VARIANT_BOOL* value) = 0;  // 6
};
KVCOM_INTERFACE(IKVBoolType, IBasicPropertyType, kvcom::ProjectGuid("iid:IKVBoolType"));

/// The four decimal value interfaces share one member list.
#define KVFC1_DECIMAL_INTERFACE(Name)                            \
  struct Name : IBasicPropertyType {                             \
    virtual HRESULT SetValue(double value) = 0;   /* 5 */        \
    virtual HRESULT GetValue(double* value) = 0;  /* 6 */        \
    virtual HRESULT SetAsString(BSTR value) = 0;  /* 7 */        \
    virtual HRESULT GetAsString(BSTR* value) = 0; /* 8 */        \
  };                                                             \
  KVCOM_INTERFACE(Name, IBasicPropertyType, kvcom::ProjectGuid("iid:" #Name))
// These four share signatures but are unrelated types with separate identifiers. The string
// methods let a caller pass decimal text directly, where 0.1 as a double is only the nearest
// binary fraction.
KVFC1_DECIMAL_INTERFACE(IKVAmountType);
KVFC1_DECIMAL_INTERFACE(IKVPriceType);
KVFC1_DECIMAL_INTERFACE(IKVPercentType);
KVFC1_DECIMAL_INTERFACE(IKVQuanType);
#undef KVFC1_DECIMAL_INTERFACE

// A DATE is a double counting days from 30 December 1899, so 2.0 is 1 January 1900.
struct IKVDateType : IBasicPropertyType {
  virtual HRESULT SetValue(DATE value) = 0;   // 5
  virtual HRESULT GetValue(DATE* value) = 0;  // 6
};
KVCOM_INTERFACE(IKVDateType, IBasicPropertyType, kvcom::ProjectGuid("iid:IKVDateType"));

// The fraction of the DATE is the time of day: 2.75 is 18:00 on 1 January 1900. It carries no time
// zone.
struct IKVDateTimeType : IBasicPropertyType {
  virtual HRESULT SetValue(DATE value) = 0;   // 5
  virtual HRESULT GetValue(DATE* value) = 0;  // 6
};
KVCOM_INTERFACE(IKVDateTimeType, IBasicPropertyType, kvcom::ProjectGuid("iid:IKVDateTimeType"));

/// Minutes, 0 to 1440.
struct IKVTimeIntervalType : IBasicPropertyType {
  // 90 means an hour and a half, and 1440 a full day. SHORT itself reaches 32767, so the type
  // doesn't enforce the limit.
  virtual HRESULT SetValue(SHORT minutes) = 0;   // 5
  virtual HRESULT GetValue(SHORT* minutes) = 0;  // 6
};
KVCOM_INTERFACE(IKVTimeIntervalType, IBasicPropertyType, kvcom::ProjectGuid("iid:IKVTimeIntervalType"));
