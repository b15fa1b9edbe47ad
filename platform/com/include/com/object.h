// Object roots: reference counting, QueryInterface from the interface list, the module lock
// and the class factory.
//
// Objects of this system live in one apartment, so their reference counts are plain
// counters. The module lock count, which decides whether a server may be unloaded, is
// atomic. An object made while an arena is current on its thread lives in that arena (see
// arena.h); its identity, counting and interfaces are those of any other object. Every binary
// (each server module, each program) has its own Module, defined once with
// KVCOM_DEFINE_MODULE; the symbol is hidden, so each shared object keeps its own.
#pragma once

#include <atomic>
#include <cstddef>
#include <new>
#include <tuple>
#include <type_traits>

#include "com/base.h"
#include "com/errorinfo.h"
#include "com/unknown.h"

namespace kvcom {

struct StringTable;
class Arena;

/// The arena current on this thread (see arena.h), or null.
KVCOM_API Arena* CurrentArena() noexcept;

namespace detail {
/// Memory for an object of `size` bytes in `arena`, which the object then holds (the arena's
/// address is kept in the word before it); null when memory runs out.
KVCOM_API void* ArenaObjectMemory(Arena* arena, std::size_t size, std::size_t align) noexcept;
/// Ends the life of an object's memory (`size` as allocated) and drops its hold.
KVCOM_API void ReleaseArenaObject(void* object, std::size_t size) noexcept;
}  // namespace detail

class Module {
 public:
  explicit Module(const StringTable* strings = nullptr) : strings_(strings) {}
  void Lock() noexcept { locks_.fetch_add(1, std::memory_order_relaxed); }
  void Unlock() noexcept { locks_.fetch_sub(1, std::memory_order_acq_rel); }
  long LockCount() const noexcept { return locks_.load(std::memory_order_acquire); }
  const StringTable* Strings() const noexcept { return strings_; }

 private:
  std::atomic<long> locks_{0};
  const StringTable* strings_;
};

/// The module of the binary this code is linked into (see KVCOM_DEFINE_MODULE).
Module& ThisModule();

namespace detail {

/// Answers `riid` when it names I or any interface I derives from.
template <class I>
constexpr bool Answers(REFIID riid) {
  if constexpr (std::is_void_v<I>) {
    return false;
  } else {
    return riid == IidOf<I>() || Answers<typename InterfaceTraits<I>::Base>(riid);
  }
}

/// The interface a base class of an object stands for (a mixin such as DispatchOf<I>
/// stands for I).
template <class T>
struct InterfaceOf {
  using type = T;
};

template <class Object, class First, class... Rest>
void* FindInterface(Object* self, REFIID riid) {
  using I = typename InterfaceOf<First>::type;
  if (Answers<I>(riid)) return static_cast<I*>(static_cast<First*>(self));
  if constexpr (sizeof...(Rest) > 0) {
    return FindInterface<Object, Rest...>(self, riid);
  } else {
    return nullptr;
  }
}

}  // namespace detail

/// Root of a COM object implementing `Interfaces...` (the first one is its identity for
/// IUnknown). Derived classes may override QueryExtra to answer more identifiers.
///
/// The object may be aggregated: made with an outer unknown, it delegates its IUnknown to
/// the outer object, and the outer object holds it through InnerUnknown().
template <class Derived, class... Interfaces>
class ComObject : public Interfaces... {
 public:
  ComObject() noexcept {
    if constexpr (HoldsModuleLockV) ThisModule().Lock();
  }
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (aggregation_) return aggregation_->outer->QueryInterface(riid, ppv);
    return InternalQueryInterface(riid, ppv);
  }
  ULONG AddRef() override { return aggregation_ ? aggregation_->outer->AddRef() : ++refs_; }
  ULONG Release() override { return aggregation_ ? aggregation_->outer->Release() : InternalRelease(); }

  /// Makes a new object with one reference, owned by the caller; null when memory runs out.
  template <class... Args>
  static Derived* CreateRaw(Args&&... args) {
    Derived* p = Make(std::forward<Args>(args)...);
    if (p) static_cast<ComObject*>(p)->refs_ = 1;  // the root's count, whatever Derived names its members
    return p;
  }

  /// Makes a new object and hands out `riid` (E_OUTOFMEMORY, or the QueryInterface failure
  /// with `*ppv` null).
  template <class... Args>
  static HRESULT NewInstance(REFIID riid, void** ppv, Args&&... args) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    Derived* p = CreateRaw(std::forward<Args>(args)...);
    if (!p) return E_OUTOFMEMORY;
    const HRESULT hr = p->InternalQueryInterface(riid, ppv);
    p->InternalRelease();
    return hr;
  }

  /// Creation through a class factory: with an outer unknown only IUnknown may be asked for,
  /// and only when Derived allows aggregation (static constexpr bool kAggregatable = true).
  static HRESULT CreateForFactory(IUnknown* outer, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!outer) return NewInstance(riid, ppv);
    if constexpr (!AggregatableV) {
      return CLASS_E_NOAGGREGATION;
    } else {
      if (riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
      Derived* p = Make();
      if (!p) return E_OUTOFMEMORY;
      auto* aggregation = new (std::nothrow) Aggregation{Inner(p), outer};
      if (!aggregation) {
        Destroy(p);
        return E_OUTOFMEMORY;
      }
      aggregation->inner.refs = 1;
      static_cast<ComObject*>(p)->aggregation_ = aggregation;
      *ppv = &aggregation->inner;
      return S_OK;
    }
  }

  HRESULT InternalQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    void* found = nullptr;
    if (riid == IID_IUnknown)
      found = static_cast<IUnknown*>(static_cast<typename detail::InterfaceOf<FirstInterface>::type*>(
          static_cast<FirstInterface*>(this)));
    else
      found = detail::FindInterface<ComObject, Interfaces...>(this, riid);
    if (!found) found = static_cast<Derived*>(this)->QueryExtra(riid);
    if (!found) return E_NOINTERFACE;
    *ppv = found;
    AddRef();
    return S_OK;
  }

  /// Hook for identifiers beyond the interface list; public so that the root can reach a
  /// derived class's version.
  void* QueryExtra(REFIID) { return nullptr; }

  /// The outer object's view when aggregated; otherwise null.
  IUnknown* Outer() const noexcept { return aggregation_ ? aggregation_->outer : nullptr; }
  ULONG RefCount() const noexcept { return refs_; }

 protected:
  ~ComObject() {
    delete aggregation_;
    if constexpr (HoldsModuleLockV) ThisModule().Unlock();
  }

 private:
  using FirstInterface = std::tuple_element_t<0, std::tuple<Interfaces...>>;
  template <class D, class = void>
  struct IsAggregatable : std::false_type {};
  template <class D>
  struct IsAggregatable<D, std::void_t<decltype(D::kAggregatable)>> : std::bool_constant<D::kAggregatable> {};
  static constexpr bool AggregatableV = IsAggregatable<Derived>::value;
  // A class that declares kHoldsModuleLock = false lives outside the module lock count.
  template <class D, class = void>
  struct HoldsModuleLock : std::true_type {};
  template <class D>
  struct HoldsModuleLock<D, std::void_t<decltype(D::kHoldsModuleLock)>> : std::bool_constant<D::kHoldsModuleLock> {};
  static constexpr bool HoldsModuleLockV = HoldsModuleLock<Derived>::value;

  ULONG InternalRelease() {
    const ULONG r = --refs_;
    if (r == 0) Destroy(static_cast<Derived*>(this));
    return r;
  }

  // In the arena current on this thread, if any (the object then holds it), else on the heap.
  // Memory that cannot be had gives null; an exception of the constructor goes to the caller.
  template <class... Args>
  static Derived* Make(Args&&... args) {
    Arena* const arena = CurrentArena();
    if (!arena) return new (std::nothrow) Derived(std::forward<Args>(args)...);
    void* memory = detail::ArenaObjectMemory(arena, sizeof(Derived), alignof(Derived));
    if (!memory) return nullptr;
    Derived* p;
    try {
      p = ::new (memory) Derived(std::forward<Args>(args)...);
    } catch (...) {
      detail::ReleaseArenaObject(memory, sizeof(Derived));
      throw;
    }
    static_cast<ComObject*>(p)->in_arena_ = true;
    return p;
  }
  static void Destroy(Derived* p) noexcept {
    if (!static_cast<ComObject*>(p)->in_arena_) {
      delete p;
      return;
    }
    p->~Derived();
    detail::ReleaseArenaObject(p, sizeof(Derived));
  }

  // The non-delegating IUnknown of an aggregated object.
  struct Inner final : IUnknown {
    explicit Inner(ComObject* o) : owner(o) {}
    ComObject* owner;
    ULONG refs = 0;
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
      if (!ppv) return E_POINTER;
      *ppv = nullptr;
      if (riid == IID_IUnknown) {
        *ppv = static_cast<IUnknown*>(this);
        ++refs;
        return S_OK;
      }
      void* found = detail::FindInterface<ComObject, Interfaces...>(owner, riid);
      if (!found) found = static_cast<Derived*>(owner)->QueryExtra(riid);
      if (!found) return E_NOINTERFACE;
      *ppv = found;
      owner->aggregation_->outer->AddRef();
      return S_OK;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override {
      const ULONG r = --refs;
      if (r == 0) Destroy(static_cast<Derived*>(owner));
      return r;
    }
  };

  // Only an aggregated object carries the outer unknown and its own inner unknown.
  struct Aggregation {
    Inner inner;
    IUnknown* outer;
  };

  ULONG refs_ = 0;
  bool in_arena_ = false;  // set by Make; beside the count, where it costs no room
  Aggregation* aggregation_ = nullptr;
};

/// Class object for Object (a ComObject). LockServer changes the module lock count.
///
/// The class object of an in-process server counts as a lock of its module while it lives;
/// that of a local server does not (LockModule false): it stays registered for the whole run,
/// and the program must still be able to see its count fall to zero.
template <class Object, bool LockModule = true>
class ClassFactory final : public ComObject<ClassFactory<Object, LockModule>, IClassFactory> {
 public:
  static constexpr bool kHoldsModuleLock = LockModule;

  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    try {
      return Object::CreateForFactory(outer, riid, ppv);
    } catch (...) {
      return HResultFromCurrentException();
    }
  }
  HRESULT LockServer(BOOL lock) override {
    if (lock)
      ThisModule().Lock();
    else
      ThisModule().Unlock();
    return S_OK;
  }
};

template <class Object>
using LocalServerClassFactory = ClassFactory<Object, false>;

}  // namespace kvcom

/// Defines the module object of the binary this is compiled into.
#define KVCOM_DEFINE_MODULE(strings)           \
  namespace kvcom {                            \
  Module& ThisModule() {                       \
    static Module module(strings);             \
    return module;                             \
  }                                            \
  }
