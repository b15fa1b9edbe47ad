// Test support: temporary folders with a copy of the demo company, the two forms of request
// document, and reading response documents.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/HandlerBase.hpp>
#include <xercesc/util/PlatformUtils.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "testing/leak_check.h"
#include "text/utf.h"
#include "timesheet_request.h"
#include "xml.h"

namespace kvxmlrp_test {

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteText(const std::string& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

/// What the demo company holds of transactions: time entries 1 to 3, invoices 4 to 6, a received
/// payment, a credit memo, a sales receipt and an estimate, 7 to 10, bills 11 to 13, charges 14
/// and 15 and charge credit 16.
inline constexpr std::size_t kDemoTimeEntries = 3;
inline constexpr long long kDemoLastTxnNumber = 16;

inline std::string DemoCompanyPath() { return std::string(KVXMLRP_DEMO_DIR) + "/company.xml"; }

/// A fresh folder below the test program's temporary folder, removed afterwards.
class TempDir {
 public:
  TempDir() {
    std::string pattern = kvtest::TempFolder() + "/kvxmlrp.XXXXXX";
    if (mkdtemp(pattern.data())) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }
  std::string File(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

/// A request document in the form the foundation classes write: one tag per line, attributes
/// as ` name = "value"`, non-ASCII as character references. `requests` are whole lines.
inline std::string FoundationRequest(const std::vector<std::string>& requests,
                                     std::string_view on_error = "continueOnError") {
  std::string doc = "<?xml version=\"1.0\" ?>\r\n";
  doc += "<!DOCTYPE KVXML PUBLIC '-//ORVANE//DTD KVXML KVD 1.1//EN' 'http://kvxml.invalid/dtd/kvxml.dtd'>\r\n";
  doc += "<KVXML>\r\n<KVXMLMsgsRq onError = \"" + std::string(on_error) + "\">\r\n";
  for (const auto& r : requests) doc += r + "\r\n";
  doc += "</KVXMLMsgsRq>\r\n</KVXML>\r\n";
  return doc;
}

/// The <Name>Rs elements of a response document (read with the same hardened reader).
struct Response {
  std::string text;
  kvxmlrp::XmlDocument doc;
  const std::vector<kvxmlrp::XmlElement>& Responses() const { return doc.root.children.at(0).children; }
  const kvxmlrp::XmlElement& At(std::size_t i) const { return Responses().at(i); }
};

inline Response ReadResponse(const std::string& text) {
  Response r;
  r.text = text;
  r.doc = kvxmlrp::ParseXmlBytes(text, kvxmlrp::Doctype::kRefuse);
  return r;
}

inline std::string Attr(const kvxmlrp::XmlElement& e, std::string_view name) {
  const std::string* v = e.Attribute(name);
  return v ? *v : std::string("<absent>");
}

inline std::string ChildText(const kvxmlrp::XmlElement& e, std::string_view name) {
  const kvxmlrp::XmlElement* c = e.Child(name);
  return c ? c->text : std::string("<absent>");
}

/// The names of an element's children, in order.
inline std::vector<std::string> ChildNames(const kvxmlrp::XmlElement& e) {
  std::vector<std::string> out;
  for (const auto& c : e.children) out.push_back(c.name);
  return out;
}

/// The FullName (or Name) of every record of a response, in order.
inline std::vector<std::string> Names(const kvxmlrp::XmlElement& rs, std::string_view field = "FullName") {
  std::vector<std::string> out;
  for (const auto& rec : rs.children) out.push_back(ChildText(rec, field));
  return out;
}

/// Readers of response documents take an element without text or children for an empty
/// aggregate: no simple element may be written empty. True when none is.
inline bool NoEmptySimpleElements(const kvxmlrp::XmlElement& e, int depth = 0) {
  // Depth 2 holds the responses, which are empty elements when they have no content.
  if (depth > 2 && e.children.empty() && e.text.empty()) return false;
  for (const auto& c : e.children)
    if (!NoEmptySimpleElements(c, depth + 1)) return false;
  return true;
}

// Well-formedness as a plain Xerces DOM parser sees it, independent of the stand-in's reader.
inline std::string XercesComplaint(const std::string& text) {
  namespace xc = XERCES_CPP_NAMESPACE;
  static const bool initialized = [] {
    xc::XMLPlatformUtils::Initialize();
    return true;
  }();
  (void)initialized;
  xc::XercesDOMParser parser;
  parser.setValidationScheme(xc::XercesDOMParser::Val_Never);
  parser.setLoadExternalDTD(false);
  parser.setDoNamespaces(false);
  xc::HandlerBase errors;  // throws on errors
  parser.setErrorHandler(&errors);
  xc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(text.data()), text.size(), "response", false);
  try {
    parser.parse(source);
  } catch (const xc::SAXParseException& e) {
    return "line " + std::to_string(e.getLineNumber()) + ": " + kvtext::Utf16ToUtf8(e.getMessage());
  } catch (...) {
    return "parser failure";
  }
  if (!parser.getDocument() || !parser.getDocument()->getDocumentElement()) return "no document element";
  return {};
}

}  // namespace kvxmlrp_test
