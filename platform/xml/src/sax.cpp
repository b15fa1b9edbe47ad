#include "xml/sax.h"

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/internal/XMLScanner.hpp>
#include <xercesc/parsers/SAXParser.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/validators/DTD/DTDEntityDecl.hpp>

#include <stdexcept>

#include "text/utf.h"

namespace kvxml {

namespace {

// The documents the system reads declare no entities of their own, so a declaration can only
// be an attempt to make a small document expand into a huge one: the reading ends at the
// first one, general or parameter entity alike. A DOCTYPE that only names an external DTD
// stays harmless: nothing outside the document is ever read.
class EntityRefusingParser final : public xercesc::SAXParser {
 public:
  // The parser hands no declarations to its own no-op handler unless asked to; the scanner
  // is its own (only the accessor is const).
  EntityRefusingParser() { const_cast<xercesc::XMLScanner&>(getScanner()).setDocTypeHandler(this); }

  void entityDecl(const xercesc::DTDEntityDecl&, const bool, const bool) override {
    const xercesc::Locator* where = getScanner().getLocator();
    if (where) throw xercesc::SAXParseException(kEntityDeclarationRefused, *where);
    throw xercesc::SAXParseException(kEntityDeclarationRefused, nullptr, nullptr, 0, 0);
  }
};

}  // namespace

void ParseUtf16(std::u16string_view text, const XMLCh* system_id, StrictHandlers& handlers) {
  if (!EnsureXerces()) throw std::runtime_error("parser library");
  xercesc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(text.data()), text.size() * sizeof(char16_t),
                                    system_id, false);
  source.setEncoding(u"UTF-16LE");
  source.setCopyBufToStream(false);
  xercesc::SecurityManager security;
  security.setEntityExpansionLimit(kEntityExpansionLimit);
  EntityRefusingParser parser;
  parser.setValidationScheme(xercesc::SAXParser::Val_Never);
  parser.setDoNamespaces(false);
  parser.setDoSchema(false);
  parser.setLoadExternalDTD(false);
  parser.setDisableDefaultEntityResolution(true);
  parser.setSecurityManager(&security);
  parser.setDocumentHandler(&handlers);
  parser.setErrorHandler(&handlers);
  parser.setEntityResolver(&handlers);
  parser.parse(source);
}

std::string ToUtf8(const XMLCh* text) {
  std::string out;
  if (text) kvtext::AppendUtf16ToUtf8(std::u16string_view(text), out);
  return out;
}

}  // namespace kvxml
