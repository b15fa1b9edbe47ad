// Helpers of the value, enum and object-type tests: the kvXML text of a value as the writer
// sees it, and a late-bound call as an automation client makes it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "com/bstr.h"
#include "com/dispatch.h"
#include "com/variant.h"
#include "kvfc1/basic_property.h"

namespace kvfc1_test {

/// What the writer would write for a value: "<unset>" when it writes nothing.
inline std::string XmlText(IUnknown* value) {
  kvfc1::BasicPropertyType* state = kvfc1::AsBasicProperty(value);
  if (!state) return "<not a value>";
  std::string text;
  if (!state->GetXMLText(text)) return "<unset>";
  return text;
}

/// Hands a response text to the value as the SAX reader does.
inline void Receive(IUnknown* value, std::string_view text) {
  kvfc1::BasicPropertyType* state = kvfc1::AsBasicProperty(value);
  ASSERT_NE(state, nullptr);
  EXPECT_TRUE(state->SetXMLText(text));
}

/// A BSTR-returning getter's result as UTF-8 (the BSTR is freed); "<hr>" on failure.
template <class Getter>
std::string Utf8Of(Getter&& get) {
  BSTR out = nullptr;
  const HRESULT hr = get(&out);
  kvcom::Bstr owned = kvcom::Bstr::Adopt(out);
  if (FAILED(hr)) return "<failed>";
  return owned.Utf8();
}

/// A late-bound call: arguments in declaration order.
struct LateCall {
  IDispatch* target;
  HRESULT hr = S_OK;
  EXCEPINFO excep{};
  UINT arg_err = 0;

  DISPID Id(const char16_t* name) {
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    DISPID id = 0;
    hr = target->GetIDsOfNames(GUID_NULL, names, 1, 0x409, &id);
    return id;
  }

  kvcom::Variant Invoke(const char16_t* name, std::vector<kvcom::Variant> args = {}) {
    kvcom::Variant result;
    const DISPID id = Id(name);
    if (FAILED(hr)) return result;
    std::vector<VARIANT> reversed;
    for (auto it = args.rbegin(); it != args.rend(); ++it) reversed.push_back(*it->Get());
    DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    ClearExcep();
    hr = target->Invoke(id, GUID_NULL, 0x409, DISPATCH_METHOD, &params, result.Get(), &excep, &arg_err);
    return result;
  }

  void ClearExcep() {
    SysFreeString(excep.bstrSource);
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrHelpFile);
    excep = EXCEPINFO{};
  }
  ~LateCall() { ClearExcep(); }
};

/// Name and help string of member `id` from the object's type information.
inline std::pair<std::string, std::string> Documentation(IDispatch* target, DISPID id) {
  ITypeInfo* info = nullptr;
  if (FAILED(target->GetTypeInfo(0, 0x409, &info)) || !info) return {"<no info>", ""};
  BSTR name = nullptr, doc = nullptr;
  const HRESULT hr = info->GetDocumentation(id, &name, &doc);
  kvcom::Bstr owned_name = kvcom::Bstr::Adopt(name), owned_doc = kvcom::Bstr::Adopt(doc);
  info->Release();
  if (FAILED(hr)) return {"<none>", ""};
  return {owned_name.Utf8(), owned_doc.Utf8()};
}

}  // namespace kvfc1_test
