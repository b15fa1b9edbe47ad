/*
 * Parses XML with Xerces-C under restrictive settings and gives the callers small functions for
 * walking the DOM. Parse returns an object that owns the parser and, through it, the tree; nodes,
 * and string views into them, must not be used after that object is gone. FirstChildElement and
 * NextElement step over everything that is not an element, Is tests a name with its namespace, and
 * the remaining helpers read names, attributes, text and qualified names. Functions that take a
 * node accept null, so the result of a failed search can be passed straight on.
 */
#include "xml.h"

#include "xml/xerces.h"

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/Wrapper4InputSource.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLUni.hpp>

#include <bit>
#include <vector>

namespace kvsoap::detail {

using namespace xercesc;

namespace {

// Lets parsing go on after a warning and stops it at an error or a fatal error. The failure is
// also remembered, because Parse must reject the result even if the parser still hands back a
// document.
class StopOnError : public DOMErrorHandler {
 public:
  bool handleError(const DOMError& error) override {
    if (error.getSeverity() == DOMError::DOM_SEVERITY_WARNING) return true;
    failed = true;
    return false;
  }
  bool failed = false;
};

}  // namespace

ParsedDocument::~ParsedDocument() {
  // Releasing the parser frees the document as well, so doc_ must not be released separately.
  if (parser_) parser_->release();
}

std::unique_ptr<ParsedDocument> Parse(const void* data, std::size_t bytes, bool utf16) {
  if (!kvxml::EnsureXerces() || !data) return nullptr;
  // Declared outside the try block so that the catch can release it. Until a ParsedDocument takes
  // it over, each way out has to release it by hand.
  DOMLSParser* parser = nullptr;
  StopOnError handler;
  try {
    static const XMLCh kLs[] = u"LS";
    DOMImplementation* impl = DOMImplementationRegistry::getDOMImplementation(kLs);
    if (!impl) return nullptr;
    parser = impl->createLSParser(DOMImplementationLS::MODE_SYNCHRONOUS, nullptr);
    DOMConfiguration* config = parser->getDomConfig();
    config->setParameter(XMLUni::fgDOMDisallowDoctype, true);
    config->setParameter(XMLUni::fgDOMNamespaces, true);
    config->setParameter(XMLUni::fgDOMValidate, false);
    config->setParameter(XMLUni::fgXercesSchema, false);
    config->setParameter(XMLUni::fgXercesLoadExternalDTD, false);
    config->setParameter(XMLUni::fgXercesDisableDefaultEntityResolution, true);
    config->setParameter(XMLUni::fgDOMComments, false);
    config->setParameter(XMLUni::fgDOMErrorHandler, static_cast<DOMErrorHandler*>(&handler));

    // The last argument says that the buffer is not adopted: the caller keeps it and it must stay
    // alive until parse returns.
    MemBufInputSource source(static_cast<const XMLByte*>(data), bytes, u"document", false);
    if (utf16)
      source.setEncoding(std::endian::native == std::endian::little ? XMLUni::fgUTF16LEncodingString
                                                                     : XMLUni::fgUTF16BEncodingString);
    // Not adopting matters here too, as the source lives on the stack and would otherwise be
    // deleted by the wrapper.
    Wrapper4InputSource input(&source, false);
    DOMDocument* doc = parser->parse(&input);
    // The handler is a local of this function while the parser lives on in the result, so the
    // pointer has to be taken out before returning.
    config->setParameter(XMLUni::fgDOMErrorHandler, static_cast<DOMErrorHandler*>(nullptr));
    if (!doc || handler.failed || !doc->getDocumentElement()) {
      parser->release();
      return nullptr;
    }
    return std::make_unique<ParsedDocument>(parser, doc);
  } catch (...) {
    // Xerces reports some failures (out of memory, malformed input in some states) as
    // exceptions of its own; none of them leaves this function.
    if (parser) parser->release();
    return nullptr;
  }
}

// Building a string_view from a null pointer is undefined, so null becomes an empty view.
std::u16string_view View(const XMLCh* s) { return s ? std::u16string_view(s) : std::u16string_view(); }

std::u16string_view Local(const DOMNode* node) {
  if (!node) return {};
  // The DOM gives no local name for nodes such as text or those created without namespace support;
  // the node name stands in for it.
  const XMLCh* local = node->getLocalName();
  return View(local ? local : node->getNodeName());
}

std::u16string_view Namespace(const DOMNode* node) { return node ? View(node->getNamespaceURI()) : std::u16string_view(); }

// An empty ns matches an element that is in no namespace.
bool Is(const DOMNode* node, std::u16string_view ns, std::u16string_view local) {
  return node && node->getNodeType() == DOMNode::ELEMENT_NODE && Local(node) == local && Namespace(node) == ns;
}

DOMElement* FirstChildElement(const DOMNode* node) {
  for (DOMNode* n = node ? node->getFirstChild() : nullptr; n; n = n->getNextSibling())
    if (n->getNodeType() == DOMNode::ELEMENT_NODE) return static_cast<DOMElement*>(n);
  return nullptr;
}

DOMElement* NextElement(const DOMNode* node) {
  for (DOMNode* n = node ? node->getNextSibling() : nullptr; n; n = n->getNextSibling())
    if (n->getNodeType() == DOMNode::ELEMENT_NODE) return static_cast<DOMElement*>(n);
  return nullptr;
}

// When the attribute is missing, value is left untouched, which lets callers preset a default. An
// attribute that is present but empty returns true and clears value.
bool Attribute(const DOMElement* e, std::u16string_view name, std::u16string& value) {
  if (!e) return false;
  // Xerces needs a terminated string, which a string_view doesn't promise.
  const std::u16string key(name);
  const DOMAttr* a = e->getAttributeNode(key.c_str());
  if (!a) return false;
  value = View(a->getValue());
  return true;
}

// Joins text and CDATA in document order: for the node a in <a>x<b>y</b>z</a> the result is "xyz".
std::u16string TextOf(const DOMNode* node) {
  // Walks the subtree without recursion: a response can nest deeper than the stack allows.
  std::u16string out;
  if (!node) return out;
  const DOMNode* n = node->getFirstChild();
  while (n) {
    const auto type = n->getNodeType();
    if (type == DOMNode::TEXT_NODE || type == DOMNode::CDATA_SECTION_NODE) out += View(n->getNodeValue());
    if (n->getFirstChild()) {
      n = n->getFirstChild();
      continue;
    }
    while (n && n != node && !n->getNextSibling()) n = n->getParentNode();
    // The climb ends at the starting node or at the next ancestor with a sibling. Stopping at the
    // starting node keeps text that follows it out of the result.
    if (!n || n == node) break;
    n = n->getNextSibling();
  }
  return out;
}

// "xsd:string" gives local "string" and the namespace bound to xsd. The local part is written even
// when the prefix is unknown and the result is false.
bool ResolveQName(const DOMElement* e, std::u16string_view qname, std::u16string& ns, std::u16string& local) {
  const auto colon = qname.find(u':');
  const std::u16string prefix(colon == std::u16string_view::npos ? std::u16string_view() : qname.substr(0, colon));
  local = colon == std::u16string_view::npos ? qname : qname.substr(colon + 1);
  // Null asks for the default namespace. If none is declared, an unprefixed name is still valid
  // and ns becomes empty.
  const XMLCh* uri = e ? e->lookupNamespaceURI(prefix.empty() ? nullptr : prefix.c_str()) : nullptr;
  if (!uri && !prefix.empty()) return false;
  ns = View(uri);
  return true;
}

}  // namespace kvsoap::detail
