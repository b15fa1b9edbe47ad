// Arbitrary bytes as a response document: the reader never crashes or leaks, every failure
// is a parsing error with a text, and every value it read can be read back through the typed
// getters (a late-bound walk of the whole object model, as an automation client makes it).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "com/dispatch.h"
#include "com/variant.h"

#include "com/errorinfo.h"
#include "kvfc1/errors.h"
#include "responses.h"
#include "text/utf.h"

KVCOM_DEFINE_MODULE(nullptr)

namespace {

// A member that only reads: a property get, or a method that only hands a result back
// ("Get...", "Is...", "Count"), or GetAt with its index. Append and the setters change the
// object and are left alone.
enum class Read { kNo, kPlain, kIndexed };

Read ReadKind(const kvcom::DispMember& m) {
  const std::string_view name = m.name;
  if (m.kind == kvcom::DispKind::PropPut) return Read::kNo;
  const bool getter = m.kind == kvcom::DispKind::PropGet || name == "Count" || name.substr(0, 3) == "Get" ||
                      name.substr(0, 2) == "Is";
  if (!getter || m.param_count == 0 || m.params[m.param_count - 1].flags != kvcom::kRetval) return Read::kNo;
  if (m.param_count == 1) return Read::kPlain;
  if (m.param_count == 2 && m.params[0].flags == kvcom::kIn && m.params[0].vt == VT_I4) return Read::kIndexed;
  return Read::kNo;
}

class Walker {
 public:
  void Walk(IDispatch* object, int depth) {
    ITypeInfo* info = nullptr;
    if (depth > 16 || FAILED(object->GetTypeInfo(0, 0, &info)) || !info) return;
    UINT count = 0;
    info->GetFuncCount(&count);
    for (UINT i = 0; i < count; ++i) {
      const kvcom::DispMember* m = nullptr;
      if (FAILED(info->GetFuncDesc(i, &m)) || !m) continue;
      const Read kind = ReadKind(*m);
      const WORD flags = m->kind == kvcom::DispKind::PropGet ? DISPATCH_PROPERTYGET : DISPATCH_METHOD;
      if (kind == Read::kPlain) Call(object, m->id, flags, nullptr, depth);
      if (kind == Read::kIndexed) {
        // Every item the list holds, and one past its end.
        for (LONG index = 0; index <= 64; ++index)
          if (!Call(object, m->id, flags, &index, depth)) break;
      }
    }
    info->Release();
  }

 private:
  bool Call(IDispatch* object, DISPID id, WORD flags, const LONG* index, int depth) {
    if (++calls_ > 200000) return false;  // a bound on the work one document can cause
    VARIANT arg;
    VariantInit(&arg);
    DISPPARAMS params{};
    if (index) {
      arg.vt = VT_I4;
      arg.lVal = *index;
      params.rgvarg = &arg;
      params.cArgs = 1;
    }
    kvcom::Variant result;
    const HRESULT hr = object->Invoke(id, IID{}, 0, flags, &params, result.Out(), nullptr, nullptr);
    kvcom::TakeErrorDescription();
    if (FAILED(hr)) return false;
    if (result.Type() == VT_DISPATCH && result->pdispVal) Walk(result->pdispVal, depth + 1);
    if (result.Type() == VT_BSTR) (void)kvcom::BstrToUtf8(result->bstrVal);
    return true;
  }

  long calls_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The bytes as 8-bit text, the way a client hands a document it read from a file; after a
  // leading 0xFF, as raw UTF-16 units, so that text no UTF-8 can carry (lone surrogates,
  // U+FFFE) reaches the reader too.
  kvcom::Bstr text;
  if (size > 0 && data[0] == 0xFF) {
    std::u16string units((size - 1) / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i)
      units[i] = static_cast<char16_t>(data[1 + 2 * i] | (data[2 + 2 * i] << 8));
    text = kvcom::Bstr(std::u16string_view(units));
  } else {
    text = kvcom::Bstr::FromUtf8(std::string_view(reinterpret_cast<const char*>(data), size));
  }
  IMsgSetResponse* response = nullptr;
  const HRESULT hr = kvfc1::ParseResponse(text, &response, 1, 1);
  if (SUCCEEDED(hr)) {
    if (response) {
      Walker().Walk(response, 0);
      response->Release();
    }
  } else {
    if (hr != kvfc1::KV_E_PARSE) std::abort();
    if (kvcom::TakeErrorDescription().empty()) std::abort();
  }
  return 0;
}
