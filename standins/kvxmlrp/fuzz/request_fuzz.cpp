// Arbitrary text as a request document: reading it never fails hard, and whatever the
// stand-in answers is a well-formed response document.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "company.h"
#include "requests.h"
#include "text/utf.h"
#include "xml.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const kvxmlrp::Company demo = kvxmlrp::Company::Load(KVXMLRP_DEMO_COMPANY);
  const std::string text(reinterpret_cast<const char*>(data), size);
  kvxmlrp::RequestSet set;
  kvxmlrp::XmlDocument doc;
  try {
    doc = kvxmlrp::ParseXmlUtf16(kvtext::Utf8ToUtf16(text), kvxmlrp::Doctype::kExternalOnly);
    set = kvxmlrp::ReadRequestSet(doc);
  } catch (const kvxmlrp::XmlError&) {
    return 0;
  } catch (const kvxmlrp::RequestError&) {
    return 0;
  }
  kvxmlrp::Company company = demo;
  const std::string answer = kvxmlrp::AnswerRequests(set, company, [] {}, kvxmlrp::Clock{"2003-12-05T17:30:00", 1});
  try {
    kvxmlrp::ParseXmlBytes(answer, kvxmlrp::Doctype::kRefuse);
  } catch (const kvxmlrp::XmlError&) {
    std::abort();  // the stand-in wrote a document its callers cannot read
  }
  // Whatever was added can be written and read back.
  try {
    kvxmlrp::Company::Parse(company.Serialize());
  } catch (const kvxmlrp::CompanyError&) {
    std::abort();
  }
  return 0;
}
