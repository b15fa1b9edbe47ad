// The hardened Xerces-C set-up shared by the service-description reader and the message.
#pragma once

#include <xercesc/dom/DOM.hpp>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace kvsoap::detail {

/// Starts Xerces-C once per process (ended when the process or this library goes); false

/// A parsed document; the parser owns the DOM and both go together.
class ParsedDocument {
 public:
  ParsedDocument(xercesc::DOMLSParser* parser, xercesc::DOMDocument* doc) : parser_(parser), doc_(doc) {}
  ParsedDocument(const ParsedDocument&) = delete;
  ParsedDocument& operator=(const ParsedDocument&) = delete;
  ~ParsedDocument();
  xercesc::DOMElement* Root() const { return doc_ ? doc_->getDocumentElement() : nullptr; }

 private:
  xercesc::DOMLSParser* parser_;
  xercesc::DOMDocument* doc_;
};

/// Parses a document from bytes, with namespaces on and validation off. A DOCTYPE is a
/// fatal error, so no entity other than the five predefined ones can ever be expanded and
/// no DTD can be fetched. `utf16` forces the bytes to be read as this machine's UTF-16
/// (whatever the declaration says); otherwise the encoding is detected as XML defines.
/// Null on any error.
std::unique_ptr<ParsedDocument> Parse(const void* data, std::size_t bytes, bool utf16);

/// Helpers over the DOM (null-safe).
std::u16string_view View(const XMLCh* s);
bool Is(const xercesc::DOMNode* node, std::u16string_view ns, std::u16string_view local);
std::u16string_view Local(const xercesc::DOMNode* node);
std::u16string_view Namespace(const xercesc::DOMNode* node);
xercesc::DOMElement* FirstChildElement(const xercesc::DOMNode* node);
xercesc::DOMElement* NextElement(const xercesc::DOMNode* node);
/// The attribute without namespace, and whether it is present.
bool Attribute(const xercesc::DOMElement* e, std::u16string_view name, std::u16string& value);
/// All text below the node.
std::u16string TextOf(const xercesc::DOMNode* node);
/// Splits "prefix:local" and resolves the prefix in scope at `e` (no prefix: the default
/// namespace). False when a prefix is not declared.
bool ResolveQName(const xercesc::DOMElement* e, std::u16string_view qname, std::u16string& ns, std::u16string& local);

}  // namespace kvsoap::detail
