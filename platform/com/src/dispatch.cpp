/*
 * Serves IDispatch calls from constant member tables: a name is resolved to an identifier, the
 * identifier and call flags to a table row, and the row's invoke function runs on the object with
 * its arguments wrapped in DispArgs. Lookups go from the derived table towards its base, so the
 * most derived match wins, while TypeInfo lists the same rows base first. A member's failure can
 * leave as DISP_E_EXCEPTION, with details taken from the thread's error slot. WriteIdl prints the
 * same kind of tables as IDL text.
 */
#include "com/dispatch.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "text/utf.h"

namespace kvcom {

namespace {

// The flags may carry several bits, and one fitting bit is enough: DISPATCH_METHOD |
// DISPATCH_PROPERTYGET accepts a method row as well as a get row. A put by reference is served by
// the ordinary put row.
bool Answers(const DispMember& m, WORD flags) {
  switch (m.kind) {
    case DispKind::Method: return (flags & DISPATCH_METHOD) != 0;
    case DispKind::PropGet: return (flags & DISPATCH_PROPERTYGET) != 0;
    case DispKind::PropPut: return (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
  }
  return false;
}

// Ignores case for ASCII letters only. The final length check rejects a mere prefix: "Item"
// against "Items" leaves the loop with i = 4 while the size is 5.
bool NameIs(const char* ascii, std::u16string_view name) {
  std::size_t i = 0;
  for (; ascii[i]; ++i)
    if (i >= name.size() || kvtext::AsciiLower(static_cast<char16_t>(static_cast<unsigned char>(ascii[i]))) !=
                                kvtext::AsciiLower(name[i]))
      return false;
  return i == name.size();
}

// All members of an interface, base members first.
void Flatten(const DispInterface& table, std::vector<const DispMember*>& out) {
  // The recursion comes first so that inherited rows take the low indexes: with three base members
  // and two own ones, GetFuncDesc finds the own ones at 3 and 4.
  if (table.base) Flatten(*table.base, out);
  for (std::uint16_t i = 0; i < table.member_count; ++i) out.push_back(&table.members[i]);
}

// Reading the error information also takes it out of the thread's slot, so it is reported once.
// With an empty slot only scode is set. The strings then belong to the owner of the EXCEPINFO,
// whose earlier contents are overwritten without being freed.
void FillException(EXCEPINFO* excep, HRESULT hr) {
  *excep = EXCEPINFO{};
  excep->scode = hr;
  ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, info.GetAddressOf()) == S_OK && info) {
    info->GetSource(&excep->bstrSource);
    info->GetDescription(&excep->bstrDescription);
    info->GetHelpFile(&excep->bstrHelpFile);
    info->GetHelpContext(&excep->dwHelpContext);
  }
}

class TypeInfo final : public ITypeInfo {
 public:
  // The list holds pointers into the table and its bases, so all of them must outlive this object.
  explicit TypeInfo(const DispInterface& table) : table_(table) { Flatten(table, members_); }

  // Static lifetime: counting is not needed.
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IidOf<ITypeInfo>()) {
      *ppv = static_cast<ITypeInfo*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }

  HRESULT GetGuid(GUID* iid) override {
    if (!iid) return E_POINTER;
    *iid = table_.iid;
    return S_OK;
  }
  HRESULT GetDocumentation(MEMBERID member, BSTR* name, BSTR* doc) override {
    const char* n = table_.name;
    const char* h = table_.help;
    // The identifier -1 asks about the interface itself, so the table's own name and help stay
    // selected.
    if (member != -1) {
      const DispMember* m = nullptr;
      // The first row in base-first order supplies the texts; a get and a put with one identifier
      // therefore share the documentation of whichever is listed first.
      for (const DispMember* c : members_)
        if (c->id == member) {
          m = c;
          break;
        }
      if (!m) return TYPE_E_ELEMENTNOTFOUND;
      n = m->name;
      h = m->help;
    }
    if (name) *name = AllocBstrUtf8(n ? n : "");
    if (doc) *doc = AllocBstrUtf8(h ? h : "");
    return S_OK;
  }
  HRESULT GetFuncCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = static_cast<UINT>(members_.size());
    return S_OK;
  }
  // The descriptor is lent out of the static table; the caller must not free it.
  HRESULT GetFuncDesc(UINT index, const DispMember** desc) override {
    if (!desc) return E_POINTER;
    *desc = nullptr;
    if (index >= members_.size()) return TYPE_E_ELEMENTNOTFOUND;
    *desc = members_[index];
    return S_OK;
  }
  HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, DISPID* ids) override {
    return TableGetIDsOfNames(table_, names, count, ids);
  }
  HRESULT Invoke(IDispatch* instance, DISPID member, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* excep, UINT* arg_err) override {
    return TableInvoke(table_, instance, member, flags, params, result, excep, arg_err);
  }

 private:
  const DispInterface& table_;
  std::vector<const DispMember*> members_;
};

}  // namespace

// The identifier alone is not enough, because a get and a put may share it: with
// DISPATCH_PROPERTYPUT the get row is passed over and the search goes on to the put row.
const DispMember* FindMember(const DispInterface& table, DISPID id, WORD flags) {
  for (const DispInterface* t = &table; t; t = t->base)
    for (std::uint16_t i = 0; i < t->member_count; ++i)
      if (t->members[i].id == id && Answers(t->members[i], flags)) return &t->members[i];
  return nullptr;
}

// Takes the first row with the name, whatever its kind. TableGetIDsOfNames uses only the
// identifier from it, so rows that share a name in a table need the same identifier.
const DispMember* FindMemberByName(const DispInterface& table, std::u16string_view name) {
  for (const DispInterface* t = &table; t; t = t->base)
    for (std::uint16_t i = 0; i < t->member_count; ++i)
      if (NameIs(t->members[i].name, name)) return &t->members[i];
  return nullptr;
}

HRESULT TableGetIDsOfNames(const DispInterface& table, LPOLESTR* names, UINT count, DISPID* ids) {
  if (!names || !ids) return E_POINTER;
  if (count == 0) return S_OK;
  // Filling everything in advance means that each name left unresolved below, and every name after
  // an early return, reads as DISPID_UNKNOWN.
  for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
  if (!names[0]) return DISP_E_UNKNOWNNAME;
  const DispMember* m = FindMemberByName(table, names[0]);
  if (!m) return DISP_E_UNKNOWNNAME;
  ids[0] = m->id;
  // Further names are parameters: their identifiers are their positions.
  HRESULT hr = S_OK;
  // An unknown parameter does not stop the loop. For "Item", "index", "bogus", where index is the
  // first parameter, the result is the member's identifier, 0 and DISPID_UNKNOWN, together with
  // DISP_E_UNKNOWNNAME.
  for (UINT i = 1; i < count; ++i) {
    // Parameters are listed on any member with this name (a put and a get share the name).
    bool found = false;
    // The break below leaves only the parameter loop; testing found in both outer conditions ends
    // the search there too, so the most derived match is kept.
    for (const DispInterface* t = &table; t && !found; t = t->base)
      for (std::uint16_t k = 0; k < t->member_count && !found; ++k) {
        const DispMember& c = t->members[k];
        if (!NameIs(c.name, names[0])) continue;
        for (std::uint16_t p = 0; p < c.param_count; ++p)
          if (names[i] && NameIs(c.params[p].name, names[i])) {
            ids[i] = p;
            found = true;
            break;
          }
      }
    if (!found) hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

HRESULT TableInvoke(const DispInterface& table, IDispatch* self, DISPID id, WORD flags, DISPPARAMS* params,
                    VARIANT* result, EXCEPINFO* excep, UINT* arg_err) {
  try {
    // Stands in for a null params, so the code below can read the counts without further checks.
    DISPPARAMS empty{nullptr, nullptr, 0, 0};
    if (!params) params = &empty;
    if (params->cArgs > 0 && !params->rgvarg) return E_INVALIDARG;
    const DispMember* m = FindMember(table, id, flags);
    if (!m) return DISP_E_MEMBERNOTFOUND;
    // Only the value of a property put may be named.
    if (params->cNamedArgs > 0) {
      // A put passes its new value under the name DISPID_PROPERTYPUT; that single entry is
      // accepted, and any other named argument refuses the call before the member runs.
      const bool put_value = m->kind == DispKind::PropPut && params->cNamedArgs == 1 && params->rgdispidNamedArgs &&
                             params->rgdispidNamedArgs[0] == DISPID_PROPERTYPUT;
      if (!put_value) return DISP_E_NONAMEDARGS;
    }
    DispArgs args(params, flags);
    // VariantInit does not release an old value, so the caller must not pass a result that still
    // owns one. The early returns above leave result untouched.
    if (result) VariantInit(result);
    const HRESULT hr = m->invoke(self, *m, args, result);
    if (FAILED(hr)) {
      // The choice goes by the code alone: a member that itself returns one of these codes is
      // reported as an argument error too, not as an exception.
      switch (hr) {
        case DISP_E_TYPEMISMATCH:
        case DISP_E_OVERFLOW:
        case DISP_E_PARAMNOTFOUND:
          // With three arguments, a failure in the first (failed_arg 0) is reported as 3 - 1 - 0 =
          // 2.
          if (arg_err) *arg_err = params->cArgs - 1 - args.failed_arg;  // reverse order, as rgvarg
          return hr;
        case DISP_E_BADPARAMCOUNT:
          return hr;
        default:
          break;
      }
      // A failure of the member itself travels as an exception with the error information.
      if (excep) {
        FillException(excep, hr);
        return DISP_E_EXCEPTION;
      }
    }
    return hr;
  } catch (...) {
    // Has to be called inside the handler, because it rethrows the current exception to learn its
    // type. This path returns the code directly and does not fill excep.
    return HResultFromCurrentException();
  }
}

ITypeInfo* TypeInfoFor(const DispInterface& table) {
  // Made once per table and kept for the process; these are outside the module lock count.
  static std::mutex mutex;
  // The map is never deleted, so pointers handed out earlier stay valid even while static objects
  // are being destroyed.
  static auto* infos = new std::map<const DispInterface*, std::unique_ptr<TypeInfo>>();
  // Held during construction as well, so two threads asking for the same table get the same
  // object.
  std::lock_guard lock(mutex);
  // If construction throws, the slot stays null and the next call tries again. The returned
  // pointer is lent; the map keeps ownership.
  auto& slot = (*infos)[&table];
  if (!slot) slot = std::make_unique<TypeInfo>(table);
  return slot.get();
}

namespace detail {

HRESULT CoerceArg(const VARIANT* arg, VARTYPE vt, VARIANT* out) {
  // A null argument means the caller left it out, and TableInvoke passes this code on with the
  // argument's index.
  if (!arg) return DISP_E_PARAMNOTFOUND;
  return VariantChangeType(out, arg, 0, vt);
}

// Writes a result through a by-reference variant, converted to the type the caller declared there.
HRESULT StoreOut(VARIANT* target, const VARIANT& value) {
  if (!(target->vt & VT_BYREF) || !target->byref) return DISP_E_TYPEMISMATCH;
  // Removes the by-reference bit: VT_BYREF | VT_I4 becomes VT_I4.
  const VARTYPE want = target->vt & VT_TYPEMASK;
  // A VARIANT target can hold any type, so the value is copied without conversion.
  if (want == VT_VARIANT) return VariantCopy(target->pvarVal, &value);
  // Converting into a local first leaves the caller's variable unchanged when the conversion
  // fails.
  VARIANT coerced;
  VariantInit(&coerced);
  const HRESULT hr = VariantChangeType(&coerced, &value, 0, want);
  if (FAILED(hr)) return hr;
  switch (want) {
    case VT_I2: *target->piVal = coerced.iVal; break;
    case VT_BOOL: *target->pboolVal = coerced.boolVal; break;
    case VT_I4: *target->plVal = coerced.lVal; break;
    case VT_R8: *target->pdblVal = coerced.dblVal; break;
    case VT_DATE: *target->pdate = coerced.date; break;
    case VT_BSTR:
      // The old string is freed and the new one changes owner. coerced must not be cleared
      // afterwards, or the caller would hold a freed string; the two interface cases below follow
      // the same rule.
      SysFreeString(*target->pbstrVal);
      *target->pbstrVal = coerced.bstrVal;
      return S_OK;
    case VT_DISPATCH:
      if (*target->ppdispVal) (*target->ppdispVal)->Release();
      *target->ppdispVal = coerced.pdispVal;
      return S_OK;
    case VT_UNKNOWN:
      if (*target->ppunkVal) (*target->ppunkVal)->Release();
      *target->ppunkVal = coerced.punkVal;
      return S_OK;
    default:
      // The conversion worked but there is no case to store it, so whatever coerced owns is
      // released here.
      VariantClear(&coerced);
      return DISP_E_TYPEMISMATCH;
  }
  return S_OK;
}

}  // namespace detail

// ---- the readable description -----------------------------------------------------------

namespace {

std::string IdlType(const DispParam& p) {
  if (p.type_name) {
    // An interface travels as a pointer to it; an enum by value.
    const bool interface = p.vt == VT_DISPATCH || p.vt == VT_UNKNOWN;
    return std::string(p.type_name) + (interface ? "*" : "");
  }
  switch (p.vt) {
    case VT_I2: return "short";
    case VT_I4: return "long";
    case VT_R8: return "double";
    case VT_DATE: return "DATE";
    case VT_BOOL: return "VARIANT_BOOL";
    case VT_BSTR: return "BSTR";
    case VT_DISPATCH: return "IDispatch*";
    case VT_UNKNOWN: return "IUnknown*";
    case VT_VARIANT: return "VARIANT";
    default: return "long";
  }
}

std::string Uuid(const GUID& g) {
  std::string s = GuidToString(g);
  // Drops the braces, since IDL writes the identifier bare: 38 characters become 36.
  return s.substr(1, s.size() - 2);
}

void AppendHex(std::string& out, std::uint32_t v) {
  static const char kHex[] = "0123456789abcdef";
  std::string digits;
  // Runs at least once, so zero gives "0x0". Digits are inserted at the front, lowest first: 26
  // yields "a", then "1a".
  do {
    digits.insert(digits.begin(), kHex[v & 0xF]);
    v >>= 4;
  } while (v);
  out += "0x" + digits;
}

void WriteMember(std::string& out, const DispMember& m) {
  out += "    [id(";
  // Negative identifiers are printed in decimal, so -4 stays "-4" instead of becoming 0xfffffffc.
  if (m.id < 0)
    out += std::to_string(m.id);
  else
    AppendHex(out, static_cast<std::uint32_t>(m.id));
  out += ")";
  if (m.kind == DispKind::PropGet) out += ", propget";
  if (m.kind == DispKind::PropPut) out += ", propput";
  out += ", helpstring(\"";
  out += m.help ? m.help : "";
  out += "\")] HRESULT ";
  out += m.name;
  out += "(";
  for (std::uint16_t i = 0; i < m.param_count; ++i) {
    const DispParam& p = m.params[i];
    if (i) out += ", ";
    out += "[";
    // Compared with the whole mask and tested before kOut, so sharing only some bits with kRetval
    // does not make a parameter the return value.
    if ((p.flags & kRetval) == kRetval)
      out += "out, retval";
    else if (p.flags & kOut)
      out += "out";
    else
      out += "in";
    out += "] ";
    out += IdlType(p);
    // An output needs one more pointer level: BSTR becomes BSTR*, and an interface pointer becomes
    // a double pointer.
    if (p.flags & kOut) out += "*";
    out += " ";
    out += p.name;
  }
  out += ");\n";
}

}  // namespace

std::string WriteIdl(const TypeLibDesc& lib) {
  std::string out;
  out += "// Generated description of the type library " + std::string(lib.name) + ".\n\n";
  out += "import \"oaidl.idl\";\nimport \"ocidl.idl\";\n\n";
  // Forward declarations let interfaces name each other in any order.
  for (std::size_t i = 0; i < lib.interface_count; ++i) out += "interface " + std::string(lib.interfaces[i]->name) + ";\n";
  out += "\n";
  // Enums are written before the interfaces because member signatures may use their names.
  for (std::size_t i = 0; i < lib.enum_count; ++i) {
    const EnumDesc& e = *lib.enums[i];
    out += "typedef enum {\n";
    for (std::uint16_t k = 0; k < e.value_count; ++k)
      out += "    " + std::string(e.values[k].name) + " = " + std::to_string(e.values[k].value) +
             (k + 1 < e.value_count ? ",\n" : "\n");
    out += "} " + std::string(e.name) + ";\n\n";
  }
  for (std::size_t i = 0; i < lib.interface_count; ++i) {
    const DispInterface& t = *lib.interfaces[i];
    out += "[\n    object,\n    uuid(" + Uuid(t.iid) + "),\n    dual,\n    helpstring(\"" + (t.help ? t.help : "") +
           "\"),\n    pointer_default(unique)\n]\n";
    out += "interface " + std::string(t.name) + " : " + (t.base ? t.base->name : "IDispatch") + " {\n";
    // Only the table's own rows are written; inherited ones come in through the base named in the
    // header.
    for (std::uint16_t k = 0; k < t.member_count; ++k) WriteMember(out, t.members[k]);
    out += "};\n\n";
  }
  out += "[\n    uuid(" + Uuid(lib.libid) + "),\n    version(" + std::to_string(lib.major) + "." +
         std::to_string(lib.minor) + "),\n    helpstring(\"" + (lib.help ? lib.help : "") + "\")\n]\n";
  out += "library " + std::string(lib.name) + " {\n    importlib(\"stdole2.tlb\");\n";
  for (std::size_t i = 0; i < lib.coclass_count; ++i) {
    const CoclassDesc& c = lib.coclasses[i];
    out += "\n    [\n        uuid(" + Uuid(c.clsid) + "),\n        helpstring(\"" + (c.help ? c.help : "") +
           "\")\n    ]\n    coclass " + c.name + " {\n        [default] interface " +
           (c.default_interface ? c.default_interface->name : "IDispatch") + ";\n    };\n";
  }
  out += "};\n";
  return out;
}

}  // namespace kvcom
