// The proxy and stub of IKVAppClientH: its three methods in their slots 3, 4 and 5.
#include <cstdint>
#include <memory>
#include <vector>

#include "com/bstr.h"
#include "com/remoting.h"
#include "kvrlaclient/app_client.h"

namespace {

using kvcom::Bstr;
using kvcom::remote::Channel;
using kvcom::remote::Reader;
using kvcom::remote::Writer;

// Carries calls of IKVAppClientH between processes. The proxy packs the arguments and sends them
// under a slot number; Invoke unpacks them on the other side, calls the real object and packs its
// results, which the proxy then reads. The numbers start at 3 because IUnknown's methods take
// slots 0 to 2. Both sides must keep the same slots and the same order and types of values, since
// a change on one side alone makes the other misread the bytes.
enum Slot : std::uint32_t { kGetRemoteTargetInfo = 3, kGetApplicationAuthenticationInfo = 4, kLogMessage = 5 };

class AppClientProxy final : public kvcom::remote::Proxy<IKVAppClientH> {
 public:
  using Proxy::Proxy;

  HRESULT GetRemoteTargetInfo(BSTR* serverName, LONG* port) override {
    if (!serverName || !port) return E_POINTER;
    *serverName = nullptr;
    *port = 0;
    std::vector<std::uint8_t> outs;
    const HRESULT hr = channel().Call(kGetRemoteTargetInfo, Writer(), &outs);
    if (FAILED(hr)) return hr;
    Reader in(outs);
    Bstr name;
    std::int32_t value = 0;
    // The answer is read into locals and must be used up exactly. A short or overlong one returns
    // RPC_E_INVALID_DATA with the caller's outputs still null and 0, and the local frees any text
    // already read.
    if (!in.String(name.Out()) || !in.Int32(&value) || !in.AtEnd()) return RPC_E_INVALID_DATA;
    *serverName = name.Detach();
    *port = value;
    return hr;
  }

  HRESULT GetApplicationAuthenticationInfo(BSTR appName, BSTR appID, BSTR appPath, BSTR* login,
                                           BSTR* password) override {
    if (!login || !password) return E_POINTER;
    *login = nullptr;
    *password = nullptr;
    // An exception must not cross a COM method, so anything thrown while packing or calling
    // becomes an HRESULT.
    try {
      Writer args;
      args.String(appName);
      args.String(appID);
      args.String(appPath);
      std::vector<std::uint8_t> outs;
      const HRESULT hr = channel().Call(kGetApplicationAuthenticationInfo, args, &outs);
      if (FAILED(hr)) return hr;
      Reader in(outs);
      Bstr l, p;
      // Both texts must be read before either is handed over, so the caller never gets a login
      // without its password.
      if (!in.String(l.Out()) || !in.String(p.Out()) || !in.AtEnd()) return RPC_E_INVALID_DATA;
      *login = l.Detach();
      *password = p.Detach();
      return hr;
    } catch (...) {
      return kvcom::HResultFromCurrentException();
    }
  }

  HRESULT LogMessage(LONG level, BSTR text1, BSTR text2, BSTR text3) override {
    try {
      Writer args;
      args.Int32(level);
      args.String(text1);
      args.String(text2);
      args.String(text3);
      std::vector<std::uint8_t> outs;
      // Only the result matters here, as the method has no out parameters; the returned bytes are
      // not looked at.
      return channel().Call(kLogMessage, args, &outs);
    } catch (...) {
      return kvcom::HResultFromCurrentException();
    }
  }
};

HRESULT MakeProxy(std::unique_ptr<Channel> channel, void** ppv) {
  auto* proxy = new (std::nothrow) AppClientProxy(std::move(channel));
  // When the allocation fails, the channel is released with the parameter that owns it, and *ppv
  // is not written.
  if (!proxy) return E_OUTOFMEMORY;
  *ppv = static_cast<IKVAppClientH*>(proxy);
  return S_OK;
}

HRESULT Invoke(IUnknown* object, std::uint32_t slot, Reader& in, Writer& out) {
  // The cast is unchecked, so `object` must really be the IKVAppClientH pointer of the served
  // object.
  auto* target = static_cast<IKVAppClientH*>(object);
  try {
    switch (slot) {
      case kGetRemoteTargetInfo: {
        if (!in.AtEnd()) return RPC_E_INVALID_DATA;
        Bstr name;
        LONG port = 0;
        const HRESULT hr = target->GetRemoteTargetInfo(name.Out(), &port);
        // Results are packed only on success, matching the proxy, which returns a failure before
        // it reads any bytes.
        if (SUCCEEDED(hr)) {
          out.String(name);
          out.Int32(port);
        }
        return hr;
      }
      case kGetApplicationAuthenticationInfo: {
        Bstr name, id, path, login, password;
        // All three texts must be present with nothing after them before the object is called, so
        // a malformed request never reaches it.
        if (!in.String(name.Out()) || !in.String(id.Out()) || !in.String(path.Out()) || !in.AtEnd())
          return RPC_E_INVALID_DATA;
        const HRESULT hr = target->GetApplicationAuthenticationInfo(name, id, path, login.Out(), password.Out());
        if (SUCCEEDED(hr)) {
          out.String(login);
          out.String(password);
        }
        return hr;
      }
      case kLogMessage: {
        std::int32_t level = 0;
        Bstr text1, text2, text3;
        if (!in.Int32(&level) || !in.String(text1.Out()) || !in.String(text2.Out()) || !in.String(text3.Out()) ||
            !in.AtEnd())
          return RPC_E_INVALID_DATA;
        return target->LogMessage(level, text1, text2, text3);
      }
      default:
        return RPC_S_PROCNUM_OUT_OF_RANGE_HR;
    }
  } catch (...) {
    return kvcom::HResultFromCurrentException();
  }
}

const kvcom::remote::InterfaceMarshaler kMarshaler{IID_IKVAppClientH, &MakeProxy, &Invoke};
// Objects in one source file are initialized in order of definition, so kMarshaler has to stay
// above the registration that uses it.
const kvcom::remote::MarshalerRegistration kRegistration(kMarshaler);

}  // namespace
