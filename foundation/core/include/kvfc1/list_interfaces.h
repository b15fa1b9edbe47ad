// The list and reference interfaces the generated interfaces use, as a client sees them: the
// string list, the account-type list, the list-record reference and its list. Members after
// Type (dispatch identifier 1) have identifiers 4 upward in order. Their classes and dispatch
// tables are the library's (lists.h).
#pragma once

#include "kvfc1/base_interfaces.h"
#include "kvfc1/enum_interfaces.h"
#include "kvfc1/value_interfaces.h"

/// Repeated simple text elements. Add 4, Count 5, GetAt 6, GetMaxLength 7.
struct IBSTRList : IKVBase {
  virtual HRESULT Add(BSTR value) = 0;
  virtual HRESULT Count(LONG* count) = 0;
  virtual HRESULT GetAt(LONG index, BSTR* value) = 0;
  virtual HRESULT GetMaxLength(BSTR* value) = 0;
  virtual HRESULT VerifyAsRequired(BSTR* errorMessage, VARIANT_BOOL* isOK) = 0;
};
KVCOM_INTERFACE(IBSTRList, IKVBase, kvcom::ProjectGuid("iid:IBSTRList"));

/// Repeated AccountType elements. Add 4, Count 5, GetAt 6.
struct IENAccountTypeList : IKVBase {
  virtual HRESULT Add(ENAccountType value) = 0;
  virtual HRESULT Count(LONG* count) = 0;
  virtual HRESULT GetAt(LONG index, ENAccountType* value) = 0;
  virtual HRESULT VerifyAsRequired(BSTR* errorMessage, VARIANT_BOOL* isOK) = 0;
};
KVCOM_INTERFACE(IENAccountTypeList, IKVBase, kvcom::ProjectGuid("iid:IENAccountTypeList"));

/// A reference to a list record, written under the name its parent gives it. ListID 4,
/// FullName 5.
struct IKVBaseRef : IKVBase {
  virtual HRESULT get_ListID(IKVIDType** pVal) = 0;
  virtual HRESULT get_FullName(IKVStringType** pVal) = 0;
};
KVCOM_INTERFACE(IKVBaseRef, IKVBase, kvcom::ProjectGuid("iid:IKVBaseRef"));

/// Repeated references. GetAt 4, Count 5, Append 6.
struct IKVBaseRefList : IKVBase {
  virtual HRESULT GetAt(LONG index, IKVBaseRef** item) = 0;
  virtual HRESULT Count(LONG* count) = 0;
  virtual HRESULT Append(IKVBaseRef** item) = 0;
  virtual HRESULT VerifyAsRequired(BSTR* errorMessage, VARIANT_BOOL* isOK) = 0;
  /// Kept for the layout of the interface; does nothing.
  virtual HRESULT Reserved(LONG unused) = 0;
};
KVCOM_INTERFACE(IKVBaseRefList, IKVBase, kvcom::ProjectGuid("iid:IKVBaseRefList"));
