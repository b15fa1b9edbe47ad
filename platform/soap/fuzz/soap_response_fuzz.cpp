// Arbitrary bytes as a SOAP response envelope (and as a service description).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "soap/soap_message.h"
#include "soap/wsdl_reader.h"
#include "test_wsdl.h"
#include "text/utf.h"

// Feeds the same input to two parsers in turn. The reader for the fixed test description is
// static, so it is loaded on the first run only and shared by later ones, while the message and
// the second reader are fresh each time.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::shared_ptr<const kvsoap::WsdlReader> reader = [] {
    auto r = std::make_shared<kvsoap::WsdlReader>();
    r->Load(u"Svc", u"SvcSoap", kTestWsdl);
    return r;
  }();
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  // Request mode stays off after Initialize, as ParseResponse requires. The method name must be
  // set before parsing, because accessors are matched against that operation's parts.
  kvsoap::SoapMessage m;
  m.Initialize(reader, u"Svc", u"SvcSoap", u"");
  m.SetMethodName(u"Echo");
  m.SetMethodNamespace(u"urn:test");
  m.TakeResponseBytes(bytes);
  if (m.ParseResponse()) {
    std::u16string text;
    kvcom::Variant v;
    m.FaultCode(text);
    m.FaultString(text);
    m.FaultDetailEntry(u"HRESULT", u"urn:test", v);
    m.CheckRpcResponse();
    v = m.ReturnValue();
    for (const auto& out : m.OutputParameters()) v = out.value.ToVariant();
  }

  kvsoap::WsdlReader description;
  if (description.Load(u"Svc", u"SvcSoap", kvtext::Utf8ToUtf16(bytes))) {
    std::string host, path;
    std::int32_t port = 0;
    description.Endpoint(host, path, port);
  }
  return 0;
}
