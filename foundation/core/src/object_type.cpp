// The object-type descriptor: a kind's ENObjectType (or ENResponseType) value and name.
#include "kvfc1/object_type.h"

#include <iterator>

#include "com/bstr.h"
#include "com/object.h"
#include "text/utf.h"

namespace kvfc1 {

namespace {

// One object kind serves both interfaces. IResponseType adds no member to IObjectType, so
// one virtual table answers both; the dispatch table follows the interface the creator handed
// out, so that a late-bound client sees the kind it was given.
class ObjectType final : public kvcom::ComObject<ObjectType, IResponseType> {
 public:
  // Takes over `name`: the caller must not free it once construction has succeeded. Nothing is
  // copied here, so the string has to be allocated beforehand, where a failure can still be
  // reported.
  ObjectType(short value, BSTR name, const kvcom::DispInterface& table) noexcept
      : value_(value), name_(kvcom::Bstr::Adopt(name)), table_(table) {}

  HRESULT GetValue(SHORT* value) override {
    if (!value) return E_POINTER;
    *value = value_;
    return S_OK;
  }
  // Each call hands out a fresh string that the caller must free. The length is passed explicitly,
  // so a NUL inside the name does not cut the copy short.
  HRESULT GetAsString(BSTR* name) override {
    if (!name) return S_OK;  // a null out is no error
    BSTR copy = SysAllocStringLen(name_.Get(), name_.Length());
    if (!copy) return E_OUTOFMEMORY;
    *name = copy;
    return S_OK;
  }

  HRESULT GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 1;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT index, LCID, ITypeInfo** info) override {
    // The out pointer is nulled before the index check, so a bad index leaves null behind and not
    // an old value. Index 0 is the only valid one, in step with the count of 1 above.
    if (!info) return E_POINTER;
    *info = nullptr;
    if (index != 0) return DISP_E_BADINDEX;
    *info = kvcom::TypeInfoFor(table_);
    return S_OK;
  }
  // Names are resolved through this object's own table, so the interface id and locale play no
  // part.
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    return kvcom::TableGetIDsOfNames(table_, names, count, ids);
  }
  HRESULT Invoke(DISPID member, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                 UINT* arg_err) override {
    return kvcom::TableInvoke(table_, this, member, flags, params, result, excep, arg_err);
  }

 private:
  // Value and name are fixed at construction, so the getters can read them without a lock.
  const SHORT value_;
  const kvcom::Bstr name_;
  // Held by reference: the table must outlive the object, which the namespace-scope tables below
  // do.
  const kvcom::DispInterface& table_;
};

template <class I>
HRESULT CreateObjectType(I** out, short value, std::u16string_view name,
                         const kvcom::DispInterface& table) noexcept {
  if (!out) return E_POINTER;
  *out = nullptr;
  BSTR copy = SysAllocStringLen(name.data(), static_cast<UINT>(name.size()));
  if (!copy) return E_OUTOFMEMORY;
  // Ownership of the copy passes to the object only if one is created. On null it still belongs to
  // this function, which has to free it.
  ObjectType* object = ObjectType::CreateRaw(value, copy, table);
  if (!object) {
    SysFreeString(copy);
    return E_OUTOFMEMORY;
  }
  *out = object;
  return S_OK;
}

template <class I>
HRESULT CreateObjectTypeUtf8(I** out, short value, std::string_view name,
                             const kvcom::DispInterface& table) noexcept {
  // The conversion may throw, and an exception leaving a noexcept function would end the process.
  try {
    // The converted string is a temporary that lives until the call returns, long enough because
    // the callee makes its own copy.
    return CreateObjectType(out, value, kvtext::Utf8ToUtf16(name), table);
  } catch (...) {
    // A throw comes before the callee could null the out pointer, so that is done here.
    if (out) *out = nullptr;
    return E_OUTOFMEMORY;  // the conversion only fails for want of memory
  }
}

constexpr kvcom::DispParam kShortRet[] = {{"value", VT_I2, kvcom::kRetval, nullptr}};
constexpr kvcom::DispParam kBstrRet[] = {{"name", VT_BSTR, kvcom::kRetval, nullptr}};

const kvcom::DispMember kObjectTypeMembers[] = {
    KVCOM_DISP_METHOD(IObjectType, GetValue, 1, "method GetValue", kShortRet),
    KVCOM_DISP_METHOD(IObjectType, GetAsString, 2, "method GetAsString", kBstrRet),
};

// Each name is typed by hand beside its enumerator, so a new or renamed one needs its row edited
// here.
constexpr kvcom::EnumValue kFixedObjectTypes[] = {
    {"otNA", otNA},
    {"otBSTRList", otBSTRList},
    {"otENAccountTypeList", otENAccountTypeList},
    {"otKVBaseRef", otKVBaseRef},
    {"otKVBaseRefList", otKVBaseRefList},
    {"otThisIsNotTheLast_MoreToComeInTheFuture", otThisIsNotTheLast_MoreToComeInTheFuture},
};

}  // namespace

const kvcom::DispInterface kDispIObjectType{"IObjectType", kvcom::IidOf<IObjectType>(), "IObjectType Interface",
                                            nullptr,       kObjectTypeMembers,          std::size(kObjectTypeMembers)};
// Has no rows of its own, hence null and 0; the link to the IObjectType table supplies both
// methods.
const kvcom::DispInterface kDispIResponseType{"IResponseType", kvcom::IidOf<IResponseType>(), "IResponseType Interface",
                                              &kDispIObjectType, nullptr,                     0};

// The value is stored as given, without a check against the fixed list above.
HRESULT CObjectType::Create(IObjectType** out, short value, std::u16string_view name) noexcept {
  return CreateObjectType(out, value, name, kDispIObjectType);
}
HRESULT CObjectType::CreateResponseType(IResponseType** out, short value, std::u16string_view name) noexcept {
  return CreateObjectType(out, value, name, kDispIResponseType);
}
HRESULT CObjectType::Create(IObjectType** out, short value, std::string_view name) noexcept {
  return CreateObjectTypeUtf8(out, value, name, kDispIObjectType);
}
HRESULT CObjectType::CreateResponseType(IResponseType** out, short value, std::string_view name) noexcept {
  return CreateObjectTypeUtf8(out, value, name, kDispIResponseType);
}

std::span<const kvcom::EnumValue> FixedObjectTypeValues() { return kFixedObjectTypes; }

std::span<const kvcom::DispInterface* const> ObjectTypeDispInterfaces() {
  // Static because the returned span only points at the array; an automatic one would dangle.
  static const kvcom::DispInterface* const tables[] = {&kDispIObjectType, &kDispIResponseType};
  return tables;
}

}  // namespace kvfc1
