// The response side of the object model: a message-set response with its attributes and its
// list of responses, each with its status texts and its typed detail object; and
// ParseResponse, which reads a kvXML response document into it.
#pragma once

#include <map>
#include <string>

#include "com/dispatch.h"
#include "com/object.h"
#include "kvfc1/client.h"
#include "kvfc1/core_base.h"


namespace kvfc1 {

extern const kvcom::DispInterface kDispIAttributesRsSet;
extern const kvcom::DispInterface kDispIResponse;
extern const kvcom::DispInterface kDispIResponseList;
extern const kvcom::DispInterface kDispIMsgSetResponse;

/// Reads a response document (UTF-16, as the processor or the client gave it; null is no
/// document) at kvXML version major.minor. S_OK with the message-set response (null for a
/// null text); 0x80040301 with the parser's text as error information for a document that
/// cannot be read; E_OUTOFMEMORY.
HRESULT ParseResponse(const OLECHAR* text, IMsgSetResponse** out, SHORT major, SHORT minor) noexcept;

}  // namespace kvfc1

KVCOM_DISPATCH_TABLE(IAttributesRsSet, ::kvfc1::kDispIAttributesRsSet);
KVCOM_DISPATCH_TABLE(IResponse, ::kvfc1::kDispIResponse);
KVCOM_DISPATCH_TABLE(IResponseList, ::kvfc1::kDispIResponseList);
KVCOM_DISPATCH_TABLE(IMsgSetResponse, ::kvfc1::kDispIMsgSetResponse);
