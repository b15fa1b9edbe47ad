// IUnknown, interface identity, the owning pointer ComPtr<T>, and the small standard
// interfaces that every server needs (IClassFactory, ISupportErrorInfo).
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

#include "com/base.h"
#include "com/guid.h"

namespace kvcom {

/// Identity of an interface: its IID and the interface it derives from. Every interface
/// declares one with KVCOM_INTERFACE; QueryInterface walks the Base chain so that an object
/// answers for every interface its own derives from.
template <class I>
struct InterfaceTraits;  // no definition: an interface without identity does not compile

template <class I>
constexpr const IID& IidOf() {
  return InterfaceTraits<I>::iid;
}

}  // namespace kvcom

#define KVCOM_INTERFACE(Interface, BaseInterface, ...)          \
  template <>                                                   \
  struct kvcom::InterfaceTraits<Interface> {                    \
    using Base = BaseInterface;                                 \
    static constexpr IID iid = __VA_ARGS__;                     \
  }

/// Expands to the IID and the out pointer of a typed interface pointer.
#define IID_PPV_ARGS(pp) \
  ::kvcom::IidOf<std::remove_pointer_t<std::remove_reference_t<decltype(*(pp))>>>(), reinterpret_cast<void**>(pp)

struct IUnknown {
  virtual HRESULT QueryInterface(REFIID riid, void** ppv) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;  // objects die through Release
};
KVCOM_INTERFACE(IUnknown, void, GUID{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}});

struct IClassFactory : IUnknown {
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) = 0;
  virtual HRESULT LockServer(BOOL lock) = 0;
};
KVCOM_INTERFACE(IClassFactory, IUnknown, GUID{0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}});

struct ISupportErrorInfo : IUnknown {
  virtual HRESULT InterfaceSupportsErrorInfo(REFIID riid) = 0;
};
KVCOM_INTERFACE(ISupportErrorInfo, IUnknown,
                GUID{0xDF0B3D60, 0x548F, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}});

inline constexpr const IID& IID_IUnknown = kvcom::IidOf<IUnknown>();
inline constexpr const IID& IID_IClassFactory = kvcom::IidOf<IClassFactory>();
inline constexpr const IID& IID_ISupportErrorInfo = kvcom::IidOf<ISupportErrorInfo>();

namespace kvcom {

/// Owning interface pointer: holds one reference and releases it.
template <class T>
class ComPtr {
 public:
  ComPtr() noexcept = default;
  ComPtr(std::nullptr_t) noexcept {}
  /// Takes a new reference to `p`.
  ComPtr(T* p) noexcept : p_(p) {
    if (p_) p_->AddRef();
  }
  ComPtr(const ComPtr& o) noexcept : ComPtr(o.p_) {}
  ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  ComPtr(const ComPtr<U>& o) noexcept : ComPtr(static_cast<T*>(o.Get())) {}
  ~ComPtr() { Reset(); }

  ComPtr& operator=(ComPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ComPtr& operator=(std::nullptr_t) noexcept {
    Reset();
    return *this;
  }

  T* Get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  T& operator*() const noexcept { return *p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

  /// Address for an out parameter; the pointer must be empty.
  T** GetAddressOf() noexcept { return &p_; }
  T** ReleaseAndGetAddressOf() noexcept {
    Reset();
    return &p_;
  }
  void Reset() noexcept {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  /// Takes over a reference the caller owns.
  void Attach(T* p) noexcept {
    Reset();
    p_ = p;
  }
  /// Gives up the reference without releasing it.
  [[nodiscard]] T* Detach() noexcept { return std::exchange(p_, nullptr); }

  /// Hands out a new reference through an out parameter.
  HRESULT CopyTo(T** out) const noexcept {
    if (!out) return E_POINTER;
    *out = p_;
    if (p_) p_->AddRef();
    return S_OK;
  }
  /// The same through a base interface of T (an object class held as itself, handed out as
  /// one of its interfaces).
  template <class U, class = std::enable_if_t<!std::is_same_v<U, T> && std::is_convertible_v<T*, U*>>>
  HRESULT CopyTo(U** out) const noexcept {
    if (!out) return E_POINTER;
    U* p = p_;
    *out = p;
    if (p) p->AddRef();
    return S_OK;
  }
  template <class U>
  HRESULT As(ComPtr<U>* out) const noexcept {
    if (!p_) return E_POINTER;
    return p_->QueryInterface(IidOf<U>(), reinterpret_cast<void**>(out->ReleaseAndGetAddressOf()));
  }
  HRESULT AsIID(REFIID riid, void** out) const noexcept {
    if (!out) return E_POINTER;
    *out = nullptr;
    return p_ ? p_->QueryInterface(riid, out) : E_POINTER;
  }

  friend bool operator==(const ComPtr& a, const ComPtr& b) { return a.p_ == b.p_; }
  friend bool operator==(const ComPtr& a, std::nullptr_t) { return a.p_ == nullptr; }

 private:
  T* p_ = nullptr;
};

/// Takes over a reference that the caller already owns.
template <class T>
ComPtr<T> Adopt(T* p) {
  ComPtr<T> r;
  r.Attach(p);
  return r;
}

}  // namespace kvcom
