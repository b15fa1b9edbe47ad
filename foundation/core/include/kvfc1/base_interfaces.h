// The root of the model's interfaces as a client sees them: the kind of an object
// (ENObjectType and its descriptor interfaces) and IKVBase, which every interface of the model
// derives from. Declarations only: the descriptor's creators and the dispatch tables belong to
// the library (object_type.h, core_base.h), so that an installed client kit carries nothing it
// could not link.
#pragma once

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

/// The base of every interface of the model: its one member, Type (dispatch identifier 1),
/// tells the object's kind.
struct IKVBase : IDispatch {
  virtual HRESULT get_Type(IObjectType** pVal) = 0;
};
KVCOM_INTERFACE(IKVBase, IDispatch, kvcom::ProjectGuid("iid:IKVBase"));
