/*
 * Gives callers a copyable handle to one reference-counted proxy and turns whatever the proxy's
 * calls produce into plain return values. Copies share that proxy, so a message or endpoint
 * changed through one handle is changed for the others too. The proxy is deleted by the handle
 * that drops the last reference. A call runs in the proxy, and its failure text gets a prefix here
 * according to the HRESULT.
 */
#include <new>

#include "KVRLASoapCli.h"
#include "com/bstr.h"
#include "soap_proxy.h"

// Every member forwards to the shared SoapProxy. Nothing thrown inside reaches the caller:
// InvokeSOAPMethod answers with an HRESULT, the others with their "failed" value.

namespace {

// Both prefixes end with a blank because the detail text is appended directly.
constexpr std::u16string_view kUnexpectedPrefix = u"Remote Kelvara access failed unexpectedly. ";
constexpr std::u16string_view kConnectionPrefix = u"Unable to establish a remote connection to Kelvara. ";

// R is deduced from `failed`, so a guarded call that yields nothing must still return a dummy
// value, as SetHostAndPort does.
template <class F, class R>
R Guarded(F&& f, R failed) noexcept {
  try {
    return f();
  } catch (...) {
    return failed;
  }
}

}  // namespace

// When memory runs out, m_impl stays null; the members that use the proxy test for that.
SoapClient::SoapClient() : m_impl(new (std::nothrow) SoapProxy) {}

SoapClient::SoapClient(const SoapClient& other) : m_impl(other.m_impl) {
  if (m_impl) m_impl->AddRef();
}

SoapClient::~SoapClient() {
  if (m_impl && m_impl->Release()) delete m_impl;
}

SoapClient& SoapClient::operator=(const SoapClient& other) {
  // The new reference is taken before the old one is dropped. On self-assignment with one handle
  // the count goes 1, 2, 1; in the other order it would reach 0 and delete the proxy still in use.
  if (other.m_impl) other.m_impl->AddRef();
  if (m_impl && m_impl->Release()) delete m_impl;
  m_impl = other.m_impl;
  return *this;
}

bool SoapClient::Initialize() {
  return m_impl && Guarded([&] { return m_impl->Initialize(); }, false);
}

bool SoapClient::NewMessage() {
  return m_impl && Guarded([&] { return m_impl->NewMessage(); }, false);
}

void SoapClient::SetHostAndPort(const std::string& host, std::int32_t port) {
  if (m_impl) Guarded([&] { m_impl->SetHostAndPort(host, port); return true; }, false);
}

HRESULT SoapClient::InvokeSOAPMethod(const std::u16string& method, const std::u16string* paramNames,
                                     kvcom::Variant* paramValues, std::int32_t count, kvcom::Variant& result,
                                     BSTR* errorText) {
  if (!m_impl) return E_FAIL;
  try {
    std::u16string detail;
    const HRESULT hr = m_impl->InvokeSOAPMethod(method, paramNames, paramValues, count, result, detail);
    // The text is written only for a returned failure; on success or after an exception *errorText
    // keeps its old value. A code taken from a server's fault passes its detail on without a
    // prefix.
    if (FAILED(hr) && errorText) {
      std::u16string text;
      if (hr == KVRLA_E_SOAP_FAILED)
        text = std::u16string(kUnexpectedPrefix) + detail;
      else if (hr == KVRLA_E_CONNECTION)
        text = std::u16string(kConnectionPrefix) + detail;
      else
        text = detail;
      *errorText = text.empty() ? nullptr : kvcom::AllocBstr(text);
    }
    return hr;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return KVRLA_E_SOAP_FAILED;
  }
}

bool SoapClient::IsSOAPFault() {
  return m_impl && Guarded([&] { return m_impl->IsSOAPFault(); }, false);
}

bool SoapClient::GetSOAPFaultCode(std::u16string& code) {
  return m_impl && Guarded([&] { return m_impl->GetSOAPFaultCode(code); }, false);
}

bool SoapClient::GetSOAPFaultString(std::u16string& text) {
  return m_impl && Guarded([&] { return m_impl->GetSOAPFaultString(text); }, false);
}

bool SoapClient::GetFaultDetailEntry(const std::u16string& name, const std::u16string& ns, kvcom::Variant& value) {
  return m_impl && Guarded([&] { return m_impl->GetFaultDetailEntry(name, ns, value); }, false);
}

void SoapClient::ClearHeaders() {
  if (m_impl) m_impl->ClearHeaders();
}

void SoapClient::Cleanup() {
  if (m_impl) m_impl->Cleanup();
}

// The pointer leads into the connector's own string, so it is good only until that string changes
// or the proxy is deleted.
const char* SoapClient::GetXMLOut() { return m_impl ? m_impl->GetXMLOut() : nullptr; }

std::uint32_t SoapClient::GetXMLOutLength() { return m_impl ? m_impl->GetXMLOutLength() : 0; }

// The response is not kept; both answer "nothing".
const char* SoapClient::GetXMLIn() { return nullptr; }

std::uint32_t SoapClient::GetXMLInLength() { return 0; }
