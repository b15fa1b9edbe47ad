// Calls across processes: the framing that proxies and stubs share, the caller's channel,
// and the table of interface marshalers.
//
// A frame is a 32-bit length (little-endian) and that many bytes. A call frame holds the
// method slot (32-bit) and the arguments in order; its reply holds the call's HRESULT first
// and, only when it succeeded, the out values in order. Values: 32-bit integers
// little-endian; a string is a marker byte (0 for a null BSTR, 1 otherwise), a 32-bit byte
// count and its UTF-8 bytes, so a null string and an empty one stay apart.
//
// Each interface that crosses processes has a small hand-written proxy and stub, registered
// once per binary with a MarshalerRegistration.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "com/base.h"
#include "com/guid.h"
#include "com/object.h"
#include "com/unknown.h"

namespace kvcom::remote {

/// The largest frame either side accepts; a larger one ends the connection.
inline constexpr std::uint32_t kMaxFrame = 1u << 20;
/// Slot of a connection's first frame: it carries the interface identifier that the new
/// object is asked for.
inline constexpr std::uint32_t kActivateSlot = 0xFFFFFFFFu;

/// A 32-bit value as the framing stores it (little-endian): frame lengths and integers.
constexpr std::uint32_t LoadUint32(const std::uint8_t* p) noexcept {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24);
}
constexpr void StoreUint32(std::uint8_t* p, std::uint32_t v) noexcept {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

class KVCOM_API Writer {
 public:
  void Int32(std::int32_t v) { Uint32(static_cast<std::uint32_t>(v)); }
  void Uint32(std::uint32_t v);
  /// A BSTR as UTF-8; null stays apart from empty.
  void String(const OLECHAR* b);
  void Guid(const GUID& g);
  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

class KVCOM_API Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}
  explicit Reader(const std::vector<std::uint8_t>& bytes) : Reader(bytes.data(), bytes.size()) {}
  bool Int32(std::int32_t* out);
  bool Uint32(std::uint32_t* out);
  /// A new BSTR that the caller frees (null for a null string); false when the bytes do not
  /// hold a string or memory runs out.
  bool String(BSTR* out);
  bool Guid(GUID* out);
  bool AtEnd() const { return p_ == end_; }

 private:
  const std::uint8_t* p_;
  const std::uint8_t* end_;
};

/// The caller's end of one connection: one object in the server.
class KVCOM_API Channel {
 public:
  explicit Channel(int fd) noexcept : fd_(fd) {}
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  /// Sends call `slot` with `args` and waits for the reply. Returns the call's HRESULT; on
  /// success `outs` holds the out values. RPC_E_DISCONNECTED once the server is gone.
  HRESULT Call(std::uint32_t slot, const Writer& args, std::vector<std::uint8_t>* outs) noexcept;

 private:
  std::mutex mutex_;  // one call at a time on a connection
  int fd_;
};

struct InterfaceMarshaler {
  IID iid;
  /// Makes the proxy that owns `channel`, handed out as interface `iid` with one reference.
  HRESULT (*make_proxy)(std::unique_ptr<Channel> channel, void** ppv);
  /// Runs call `slot` on `object` (the served object's interface `iid`) with the arguments
  /// read from `in`, writes the out values into `out` when the call succeeded and returns its
  /// HRESULT: RPC_E_INVALID_DATA for arguments that do not read, RPC_S_PROCNUM_OUT_OF_RANGE_HR
  /// for an unknown slot. Never throws.
  HRESULT (*invoke)(IUnknown* object, std::uint32_t slot, Reader& in, Writer& out);
};

/// Kept by address: pass a marshaler of static storage duration.
KVCOM_API void RegisterInterfaceMarshaler(const InterfaceMarshaler& marshaler);
KVCOM_API const InterfaceMarshaler* FindInterfaceMarshaler(REFIID iid);

/// Registers a marshaler when the binary that holds this object is loaded.
struct MarshalerRegistration {
  explicit MarshalerRegistration(const InterfaceMarshaler& marshaler) { RegisterInterfaceMarshaler(marshaler); }
};

/// A stand-alone object of one interface I outside the module lock count (the caller-side
/// objects of a connection): answers IUnknown and I (with the interfaces I derives from) and
/// counts its references.
template <class I>
class Counted : public I {
 public:
  virtual ~Counted() = default;

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && !detail::Answers<I>(riid)) return E_NOINTERFACE;
    *ppv = static_cast<I*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG r = --refs_;
    if (r == 0) delete this;
    return r;
  }

 private:
  std::atomic<ULONG> refs_{1};
};

/// Root of a proxy of interface I: owns the channel, so releasing the last reference closes
/// the connection and with it the object in the server.
template <class I>
class Proxy : public Counted<I> {
 public:
  explicit Proxy(std::unique_ptr<Channel> channel) noexcept : channel_(std::move(channel)) {}

 protected:
  Channel& channel() noexcept { return *channel_; }

 private:
  std::unique_ptr<Channel> channel_;
};

}  // namespace kvcom::remote
