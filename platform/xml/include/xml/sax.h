// Reading a document with Xerces-C's SAX 1 parser under the system's rules: no validation,
// no namespaces, nothing outside the document, entity expansion limited, and the first
// warning or error of the parser ends the reading.
#pragma once

#include <xercesc/sax/HandlerBase.hpp>
#include <xercesc/sax/SAXParseException.hpp>

#include <string>
#include <string_view>

#include "xml/xerces.h"

namespace kvxml {

/// Handlers that end the reading at the parser's first warning or error (the parser's
/// exception passes to whoever called ParseUtf16) and read nothing outside the document.
/// Readers derive from it and add the document call-backs they need.
class StrictHandlers : public xercesc::HandlerBase {
 public:
  void warning(const xercesc::SAXParseException& e) override { throw e; }
  void error(const xercesc::SAXParseException& e) override { throw e; }
  void fatalError(const xercesc::SAXParseException& e) override { throw e; }
  xercesc::InputSource* resolveEntity(const XMLCh* const, const XMLCh* const) override { return EmptyInputSource(); }
};

/// The parser's message when a document declares an entity.
inline constexpr char16_t kEntityDeclarationRefused[] = u"The document declares an entity, which is not allowed.";

/// Reads `text` to its end. A document that declares an entity (in a DOCTYPE's internal
/// subset) is refused with a SAXParseException carrying kEntityDeclarationRefused. The text is UTF-16 already, so its declaration cannot make the
/// parser read it otherwise; it is read where it is, not copied. Exceptions of the parser
/// and of the handlers pass to the caller; throws std::runtime_error when the parser library
/// cannot be set up.
void ParseUtf16(std::u16string_view text, const XMLCh* system_id, StrictHandlers& handlers);

/// A parser text (null reads as empty) as UTF-8.
std::string ToUtf8(const XMLCh* text);

}  // namespace kvxml
