#include "xml/sax.h"

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/SAXParser.hpp>
#include <xercesc/util/SecurityManager.hpp>

#include <stdexcept>

#include "text/utf.h"

namespace kvxml {

void ParseUtf16(std::u16string_view text, const XMLCh* system_id, StrictHandlers& handlers) {
  if (!EnsureXerces()) throw std::runtime_error("parser library");
  xercesc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(text.data()), text.size() * sizeof(char16_t),
                                    system_id, false);
  source.setEncoding(u"UTF-16LE");
  source.setCopyBufToStream(false);
  xercesc::SecurityManager security;
  security.setEntityExpansionLimit(kEntityExpansionLimit);
  xercesc::SAXParser parser;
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
