#include "timesheet/sender.h"

#include <xercesc/sax/AttributeList.hpp>

#include "com/activation.h"
#include "com_failure.h"
#include "com/bstr.h"
#include "com/errorinfo.h"
#include "kvxmlrp/request_processor.h"
#include "text/utf.h"
#include "timesheet/texts.h"
#include "xml/sax.h"

namespace timesheet {
namespace {

namespace xc = XERCES_CPP_NAMESPACE;

using kvxml::ToUtf8;

// Only the status attributes of the first TimeTrackingAddRs are of interest; every parser
// warning or error ends the reading, and nothing outside the document is read.
class StatusReader final : public kvxml::StrictHandlers {
 public:
  void startElement(const XMLCh* const name, xc::AttributeList& attributes) override {
    if (found || std::u16string_view(name) != u"TimeTrackingAddRs") return;
    for (XMLSize_t i = 0; i < attributes.getLength(); ++i) {
      const std::u16string_view n(attributes.getName(i));
      if (n == u"statusCode") {
        status.code = ToUtf8(attributes.getValue(i));
      } else if (n == u"statusSeverity") {
        status.severity = ToUtf8(attributes.getValue(i));
        has_severity = true;
      } else if (n == u"statusMessage") {
        status.message = ToUtf8(attributes.getValue(i));
      }
    }
    found = true;
    // The rest of the document must still be well-formed: the parse goes on to its end.
  }

  AnswerStatus status;
  bool found = false;
  bool has_severity = false;
};

// The failure of one processor call: its code and the component's description.
Failure CallFailure(HRESULT hr, const char* call) {
  return detail::ComFailure(hr, std::string("The request processor failed in ") + call);
}

}  // namespace

std::optional<AnswerStatus> ReadAnswerStatus(std::string_view response_xml) {
  try {
    const std::u16string text = kvtext::Utf8ToUtf16(response_xml);
    StatusReader reader;
    kvxml::ParseUtf16(text, u"answer", reader);
    if (!reader.found || !reader.has_severity) return std::nullopt;
    return reader.status;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<Failure> CheckAnswer(std::string_view response_xml) {
  const auto status = ReadAnswerStatus(response_xml);
  if (!status) return Failure{kErrAnswer, kUnreadableAnswer};
  if (status->severity == "Error") return Failure{kErrAnswer, status->message};
  return std::nullopt;
}

std::optional<Failure> RequestProcessorSender::Send(const std::string& request_xml) {
  try {
    response_xml_.clear();
    // Error information left over from an earlier call must not be taken for this one's.
    SetErrorInfo(0, nullptr);
    kvcom::ComPtr<IKVRequestProcessorDual> processor;
    HRESULT hr = CoCreateInstance(CLSID_KVXMLRP, nullptr, CLSCTX_INPROC_SERVER, IID_IKVRequestProcessorDual,
                                  reinterpret_cast<void**>(processor.GetAddressOf()));
    if (FAILED(hr) || !processor)
      return detail::ComFailure(FAILED(hr) ? hr : E_NOINTERFACE, "The request processor KVXMLRP cannot be created");
    hr = processor->OpenConnection(kvcom::Bstr::FromUtf8(kAppID), kvcom::Bstr::FromUtf8(kProductTitle));
    if (FAILED(hr)) return CallFailure(hr, "OpenConnection");
    kvcom::Bstr ticket;
    hr = processor->BeginSession(kvcom::Bstr(u""), kOpenModeDontCare, ticket.Out());
    if (FAILED(hr)) return CallFailure(hr, "BeginSession");
    kvcom::Bstr response;
    hr = processor->ProcessRequest(ticket, kvcom::Bstr::FromUtf8(request_xml), response.Out());
    if (FAILED(hr)) return CallFailure(hr, "ProcessRequest");
    response_xml_ = response.Utf8();
    hr = processor->EndSession(ticket);
    if (FAILED(hr)) return CallFailure(hr, "EndSession");
    hr = processor->CloseConnection();
    if (FAILED(hr)) return CallFailure(hr, "CloseConnection");
    return CheckAnswer(response_xml_);
  } catch (const std::bad_alloc&) {
    return Failure{static_cast<long>(static_cast<std::int32_t>(E_OUTOFMEMORY)), "Out of memory"};
  }
}

}  // namespace timesheet
