// IDispatch answered from tables, and the type library those tables make up.
//
// Every dual interface has a DispInterface: its name, identifier, help string, base and the
// rows of its own members (name, dispatch identifier, kind, help string, parameters and the
// invoker that calls the member through the interface's virtual table). GetIDsOfNames and
// Invoke work from these rows; a late-bound client walks them through ITypeInfo. The rows
// for generated classes come from tools/kvgen; hand-written interfaces declare theirs with
// the same macros.
#pragma once

#include <cstddef>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "com/base.h"
#include "com/bstr.h"
#include "com/errorinfo.h"
#include "com/object.h"
#include "com/unknown.h"
#include "com/variant.h"

struct ITypeInfo;

struct DISPPARAMS {
  VARIANTARG* rgvarg;  // arguments in reverse order
  DISPID* rgdispidNamedArgs;
  UINT cArgs;
  UINT cNamedArgs;
};

struct EXCEPINFO {
  WORD wCode;
  WORD wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  DWORD dwHelpContext;
  void* pvReserved;
  void* pfnDeferredFillIn;
  HRESULT scode;
};

inline constexpr WORD DISPATCH_METHOD = 1;
inline constexpr WORD DISPATCH_PROPERTYGET = 2;
inline constexpr WORD DISPATCH_PROPERTYPUT = 4;
inline constexpr WORD DISPATCH_PROPERTYPUTREF = 8;
inline constexpr DISPID DISPID_UNKNOWN = -1;
inline constexpr DISPID DISPID_PROPERTYPUT = -3;

struct IDispatch : IUnknown {
  virtual HRESULT GetTypeInfoCount(UINT* count) = 0;
  virtual HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) = 0;
  virtual HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) = 0;
  virtual HRESULT Invoke(DISPID member, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                         EXCEPINFO* excep, UINT* arg_err) = 0;
};
KVCOM_INTERFACE(IDispatch, IUnknown, GUID{0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}});
inline constexpr const IID& IID_IDispatch = kvcom::IidOf<IDispatch>();

namespace kvcom {

// ---- the tables ---------------------------------------------------------------------------

enum class DispKind : std::uint8_t { Method, PropGet, PropPut };

/// Parameter direction; an [out, retval] parameter is also [out].
enum ParamFlags : std::uint8_t { kIn = 1, kOut = 2, kRetval = 4 | 2 };

struct DispParam {
  const char* name;
  VARTYPE vt;  // VT_I2, VT_I4, VT_R8, VT_DATE, VT_BOOL, VT_BSTR, VT_DISPATCH, VT_UNKNOWN, VT_VARIANT
  std::uint8_t flags;
  const char* type_name;  // an interface or enum name for the description; null for base types
};

struct DispMember;
class DispArgs;
using DispInvoker = HRESULT (*)(IDispatch* self, const DispMember& member, DispArgs& args, VARIANT* result);

struct DispMember {
  const char* name;
  DISPID id;
  DispKind kind;
  const char* help;
  const DispParam* params;
  std::uint16_t param_count;
  DispInvoker invoke;
};

struct DispInterface {
  const char* name;
  IID iid;
  const char* help;
  const DispInterface* base;  // null when the base is IDispatch itself
  const DispMember* members;
  std::uint16_t member_count;
};

struct EnumValue {
  const char* name;
  std::int32_t value;
};
struct EnumDesc {
  const char* name;
  const EnumValue* values;
  std::uint16_t value_count;
};
struct CoclassDesc {
  const char* name;
  CLSID clsid;
  const char* help;
  const DispInterface* default_interface;
};
struct TypeLibDesc {
  const char* name;
  GUID libid;
  WORD major;
  WORD minor;
  const char* help;
  LCID lcid;
  const DispInterface* const* interfaces;
  std::size_t interface_count;
  const EnumDesc* const* enums;
  std::size_t enum_count;
  const CoclassDesc* coclasses;
  std::size_t coclass_count;
};

/// Which dispatch table describes interface I: declared with KVCOM_DISPATCH_TABLE.
template <class I>
struct DispTableOf;

/// The member with identifier `id` that answers `flags`, searched through the base chain.
KVCOM_API const DispMember* FindMember(const DispInterface& table, DISPID id, WORD flags);
/// The member named `name` (any letter case), searched through the base chain.
KVCOM_API const DispMember* FindMemberByName(const DispInterface& table, std::u16string_view name);

/// GetIDsOfNames and Invoke over a table; `self` is the object's interface pointer.
KVCOM_API HRESULT TableGetIDsOfNames(const DispInterface& table, LPOLESTR* names, UINT count, DISPID* ids);
KVCOM_API HRESULT TableInvoke(const DispInterface& table, IDispatch* self, DISPID id, WORD flags, DISPPARAMS* params,
                              VARIANT* result, EXCEPINFO* excep, UINT* arg_err);

/// The static type information object of a table (lives as long as the process).
KVCOM_API ITypeInfo* TypeInfoFor(const DispInterface& table);

/// The readable description of a type library in interface definition language.
KVCOM_API std::string WriteIdl(const TypeLibDesc& lib);

// ---- arguments ----------------------------------------------------------------------------

/// The arguments of one Invoke in declaration order.
class DispArgs {
 public:
  DispArgs(DISPPARAMS* params, WORD flags) : params_(params), flags_(flags) {}
  UINT Count() const { return params_ ? params_->cArgs : 0; }
  /// The i-th argument in declaration order (the put value of a property put is the last).
  VARIANT* At(UINT i) const { return &params_->rgvarg[params_->cArgs - 1 - i]; }
  WORD Flags() const { return flags_; }
  /// Index (declaration order) of the argument that failed, for Invoke's arg_err.
  UINT failed_arg = 0;

 private:
  DISPPARAMS* params_;
  WORD flags_;
};

namespace detail {

KVCOM_API HRESULT CoerceArg(const VARIANT* arg, VARTYPE vt, VARIANT* out);
KVCOM_API HRESULT StoreOut(VARIANT* target, const VARIANT& value);  // into a by-reference argument

template <class T>
struct IsInterfacePtr : std::false_type {};
template <class T>
struct IsInterfacePtr<T*> : std::bool_constant<std::is_base_of_v<IUnknown, T>> {};

// Reads a coerced argument into the C++ parameter type.
template <class T>
struct ArgReader {
  Variant holder;
  ComPtr<IUnknown> keep;
  HRESULT Read(const VARIANT* arg, const DispParam& p, T& out) {
    HRESULT hr = CoerceArg(arg, p.vt, holder.Get());
    if (FAILED(hr)) return hr;
    const VARIANT& v = *holder;
    if constexpr (std::is_same_v<T, BSTR>) {
      out = v.bstrVal;
    } else if constexpr (std::is_same_v<T, VARIANT>) {
      out = v;
    } else if constexpr (std::is_same_v<T, const VARIANT*> || std::is_same_v<T, VARIANT*>) {
      out = const_cast<VARIANT*>(&v);
    } else if constexpr (IsInterfacePtr<T>::value) {
      using I = std::remove_pointer_t<T>;
      IUnknown* unk = (v.vt == VT_DISPATCH) ? static_cast<IUnknown*>(v.pdispVal) : v.punkVal;
      out = nullptr;
      if (unk) {
        if constexpr (std::is_same_v<I, IUnknown>) {
          out = unk;
        } else {
          hr = unk->QueryInterface(IidOf<I>(), reinterpret_cast<void**>(&out));
          if (FAILED(hr)) return DISP_E_TYPEMISMATCH;
          keep.Attach(out);  // released after the call
        }
      }
    } else if constexpr (std::is_floating_point_v<T>) {
      out = static_cast<T>(v.vt == VT_DATE ? v.date : v.dblVal);
    } else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
      switch (v.vt) {
        case VT_I2: out = static_cast<T>(v.iVal); break;
        case VT_BOOL: out = static_cast<T>(v.boolVal); break;
        default: out = static_cast<T>(v.lVal); break;
      }
    } else {
      static_assert(sizeof(T) == 0, "parameter type has no automation form");
    }
    return S_OK;
  }
};

// Puts a value the member produced into a VARIANT of the table's type.
template <class U>
void PutValue(U value, VARTYPE vt, VARIANT* out) {
  VariantInit(out);
  out->vt = vt;
  if constexpr (std::is_same_v<U, BSTR>) {
    out->bstrVal = value;
  } else if constexpr (IsInterfacePtr<U>::value) {
    using I = std::remove_pointer_t<U>;
    if (vt == VT_DISPATCH) {
      if constexpr (std::is_base_of_v<IDispatch, I>) {
        out->pdispVal = value;  // the reference moves into the variant
      } else {
        out->pdispVal = nullptr;
        if (value) {
          value->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&out->pdispVal));
          value->Release();
        }
      }
    } else {
      out->punkVal = value;
    }
  } else if constexpr (std::is_same_v<U, VARIANT>) {
    *out = value;
  } else {
    switch (vt) {
      case VT_I2: out->iVal = static_cast<SHORT>(value); break;
      case VT_BOOL: out->boolVal = static_cast<VARIANT_BOOL>(value); break;
      case VT_R8: out->dblVal = static_cast<double>(value); break;
      case VT_DATE: out->date = static_cast<double>(value); break;
      default: out->lVal = static_cast<LONG>(value); break;
    }
  }
}

template <class T>
struct Slot;

// An [in] parameter.
template <class T>
struct Slot {
  T value{};
  ArgReader<T> reader;
  HRESULT Prepare(DispArgs& args, UINT pos, const DispParam& p) { return reader.Read(args.At(pos), p, value); }
  T Pass() { return value; }
  HRESULT Finish(DispArgs&, UINT, const DispParam&, VARIANT*) { return S_OK; }
  void Discard() {}
};

// An [out] or [out, retval] parameter.
template <class U>
struct OutSlot {
  U value{};
  U* Pass() { return &value; }
  HRESULT Finish(DispArgs& args, UINT pos, const DispParam& p, VARIANT* result) {
    Variant produced;
    PutValue<U>(value, p.vt, produced.Get());
    value = U{};
    if ((p.flags & kRetval) == kRetval) {
      if (result) {
        VariantClear(result);
        *result = produced.Detach();
      }
      return S_OK;
    }
    return StoreOut(args.At(pos), *produced);
  }
  void Discard() {
    if constexpr (std::is_same_v<U, BSTR>) {
      SysFreeString(value);
    } else if constexpr (IsInterfacePtr<U>::value) {
      if (value) value->Release();
    }
    value = U{};
  }
};

// Whether a parameter type is an [out] pointer: BSTR (OLECHAR*), an interface pointer and a
// const pointer are inputs; a pointer to anything else receives a result.
template <class T>
constexpr bool IsOutParam() {
  if constexpr (!std::is_pointer_v<T>) {
    return false;
  } else {
    using P = std::remove_pointer_t<T>;
    return !std::is_same_v<P, OLECHAR> && !std::is_base_of_v<IUnknown, P> && !std::is_const_v<P>;
  }
}

template <class T, bool Out = IsOutParam<T>()>
struct SlotFor {
  using type = Slot<T>;
};
template <class U>
struct SlotFor<U*, true> {
  using type = OutSlot<U>;
};

template <class Method>
struct MethodTraits;
template <class C, class... Args>
struct MethodTraits<HRESULT (C::*)(Args...)> {
  using Class = C;
  using ArgTuple = std::tuple<std::decay_t<Args>...>;
  static constexpr std::size_t kArity = sizeof...(Args);
};

template <auto Method, std::size_t... Is>
HRESULT InvokeWith(IDispatch* self, const DispMember& m, DispArgs& args, VARIANT* result,
                   std::index_sequence<Is...>) {
  using Traits = MethodTraits<decltype(Method)>;
  using C = typename Traits::Class;
  using Args = typename Traits::ArgTuple;
  if (m.param_count != sizeof...(Is)) return E_UNEXPECTED;
  // The table and the C++ signature must agree on which parameters are results.
  constexpr bool kIsOut[] = {false, IsOutParam<std::tuple_element_t<Is, Args>>()...};
  for (std::size_t i = 0; i < sizeof...(Is); ++i)
    if (((m.params[i].flags & kOut) != 0) != kIsOut[i + 1]) return E_UNEXPECTED;

  // Visible arguments are the parameters that are not [out, retval].
  UINT visible = 0;
  for (std::size_t i = 0; i < m.param_count; ++i)
    if ((m.params[i].flags & kRetval) != kRetval) ++visible;
  if (args.Count() != visible) return DISP_E_BADPARAMCOUNT;

  std::tuple<typename SlotFor<std::tuple_element_t<Is, Args>>::type...> slots;
  // Argument positions in declaration order, skipping the retval.
  UINT positions[sizeof...(Is) + 1] = {};
  {
    UINT next = 0;
    for (std::size_t i = 0; i < m.param_count; ++i) positions[i] = ((m.params[i].flags & kRetval) == kRetval) ? 0 : next++;
  }
  HRESULT hr = S_OK;
  auto prepare = [&](auto& slot, std::size_t i) {
    if (FAILED(hr)) return;
    if constexpr (requires { slot.Prepare(args, UINT{}, m.params[0]); }) {
      hr = slot.Prepare(args, positions[i], m.params[i]);
      if (FAILED(hr)) args.failed_arg = positions[i];
    }
  };
  (prepare(std::get<Is>(slots), Is), ...);
  (void)prepare;  // unused for members without parameters
  if (FAILED(hr)) return hr;

  hr = (static_cast<C*>(self)->*Method)(std::get<Is>(slots).Pass()...);
  if (FAILED(hr)) {
    (std::get<Is>(slots).Discard(), ...);
    return hr;
  }
  HRESULT fin = S_OK;
  auto finish = [&](auto& slot, std::size_t i) {
    const HRESULT r = slot.Finish(args, positions[i], m.params[i], result);
    if (FAILED(r) && SUCCEEDED(fin)) {
      fin = r;
      args.failed_arg = positions[i];
    }
    slot.Discard();
  };
  (finish(std::get<Is>(slots), Is), ...);
  (void)finish;
  return FAILED(fin) ? fin : hr;
}

}  // namespace detail

/// The invoker of a member function of an interface.
template <auto Method>
HRESULT InvokeMember(IDispatch* self, const DispMember& m, DispArgs& args, VARIANT* result) {
  using Traits = detail::MethodTraits<decltype(Method)>;
  return detail::InvokeWith<Method>(self, m, args, result, std::make_index_sequence<Traits::kArity>{});
}

// ---- the IDispatch part of an object -----------------------------------------------------

/// Implements IDispatch for dual interface I from its table. An object lists DispatchOf<I>
/// among its interfaces in place of I.
template <class I>
class DispatchOf : public I {
 public:
  HRESULT GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 1;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT index, LCID, ITypeInfo** info) override {
    if (!info) return E_POINTER;
    *info = nullptr;
    if (index != 0) return DISP_E_BADINDEX;
    *info = TypeInfoFor(DispTableOf<I>::Get());
    return S_OK;
  }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    return TableGetIDsOfNames(DispTableOf<I>::Get(), names, count, ids);
  }
  HRESULT Invoke(DISPID member, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                 UINT* arg_err) override {
    return TableInvoke(DispTableOf<I>::Get(), this, member, flags, params, result, excep, arg_err);
  }
};

namespace detail {
template <class I>
struct InterfaceOf<DispatchOf<I>> {
  using type = I;
};
}  // namespace detail

// ---- type information ------------------------------------------------------------------

}  // namespace kvcom

/// Type information of one dual interface, enough for a late-bound client to walk it.
struct ITypeInfo : IUnknown {
  virtual HRESULT GetGuid(GUID* iid) = 0;
  /// Name and help string of the interface (member -1) or of a member.
  virtual HRESULT GetDocumentation(MEMBERID member, BSTR* name, BSTR* doc) = 0;
  /// Members of the interface and of its bases, base members first.
  virtual HRESULT GetFuncCount(UINT* count) = 0;
  virtual HRESULT GetFuncDesc(UINT index, const kvcom::DispMember** desc) = 0;
  virtual HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, DISPID* ids) = 0;
  virtual HRESULT Invoke(IDispatch* instance, DISPID member, WORD flags, DISPPARAMS* params, VARIANT* result,
                         EXCEPINFO* excep, UINT* arg_err) = 0;
};
KVCOM_INTERFACE(ITypeInfo, IUnknown, kvcom::ProjectGuid("iid:ITypeInfo"));

/// Declares the table of interface I: `getter` is an expression giving a const DispInterface&.
#define KVCOM_DISPATCH_TABLE(Interface, table)                            \
  template <>                                                             \
  struct kvcom::DispTableOf<Interface> {                                  \
    static const ::kvcom::DispInterface& Get() { return table; }          \
  }

/// A table row for a method, a property get or a property put of Interface.
#define KVCOM_DISP_METHOD(Interface, Name, id, help, params) \
  ::kvcom::DispMember { #Name, id, ::kvcom::DispKind::Method, help, params, \
    static_cast<std::uint16_t>(std::size(params)), &::kvcom::InvokeMember<&Interface::Name> }
#define KVCOM_DISP_METHOD0(Interface, Name, id, help) \
  ::kvcom::DispMember { #Name, id, ::kvcom::DispKind::Method, help, nullptr, 0, &::kvcom::InvokeMember<&Interface::Name> }
#define KVCOM_DISP_PROPGET(Interface, Name, id, help, params) \
  ::kvcom::DispMember { #Name, id, ::kvcom::DispKind::PropGet, help, params, \
    static_cast<std::uint16_t>(std::size(params)), &::kvcom::InvokeMember<&Interface::get_##Name> }
#define KVCOM_DISP_PROPPUT(Interface, Name, id, help, params) \
  ::kvcom::DispMember { #Name, id, ::kvcom::DispKind::PropPut, help, params, \
    static_cast<std::uint16_t>(std::size(params)), &::kvcom::InvokeMember<&Interface::put_##Name> }
