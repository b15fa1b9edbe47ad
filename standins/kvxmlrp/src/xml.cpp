/*
 * Turns XML held in memory into an XmlElement tree, and escapes text on its way out into XML. Both
 * entry points hand their bytes to Parse, which readies Xerces, sets one TreeBuilder in every
 * handler role of a SAX2 reader and runs it once. The builder writes straight into the document
 * that Parse returns and keeps a stack of the open elements, so that each event lands in the
 * innermost one. Trouble in a document reaches the caller as XmlError, lack of memory as
 * std::bad_alloc.
 */
#include "xml.h"

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/sax2/Attributes.hpp>
#include <xercesc/sax2/DefaultHandler.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/sax2/XMLReaderFactory.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLUni.hpp>

#include <bit>
#include <memory>
#include <mutex>

#include "text/numbers.h"
#include "xml/xerces.h"
#include "text/utf.h"

namespace kvxmlrp {

namespace xc = XERCES_CPP_NAMESPACE;

// Names are compared exactly, letter case included. Null means the attribute is absent, while one
// given as "" yields a pointer to an empty string. The pointer leads into this element and lasts
// only as long as its attribute list stays unchanged.
const std::string* XmlElement::Attribute(std::string_view attribute) const {
  for (const auto& [n, v] : attributes)
    if (n == attribute) return &v;
  return nullptr;
}

const XmlElement* XmlElement::Child(std::string_view child) const {
  for (const auto& c : children)
    if (c.name == child) return &c;
  return nullptr;
}

// Only the four characters that XML counts as white space are passed over, so a no-break space
// makes this true.
bool XmlElement::HasText() const {
  return text.find_first_not_of(" \t\r\n") != std::string::npos;
}

namespace {

std::string Utf8Of(const XMLCh* s) {
  if (!s) return {};
  return kvtext::Utf16ToUtf8(std::u16string_view(s));
}
std::string Utf8Of(const XMLCh* s, XMLSize_t length) {
  if (!s) return {};
  return kvtext::Utf16ToUtf8(std::u16string_view(s, length));
}

class TreeBuilder final : public xc::DefaultHandler {
 public:
  explicit TreeBuilder(Doctype doctype, XmlDocument& doc) : doctype_(doctype), doc_(doc) {}

  // Nothing outside the document is ever read: every entity the parser asks for resolves to
  // an empty text.
  xc::InputSource* resolveEntity(const XMLCh* const, const XMLCh* const) override { return kvxml::EmptyInputSource(); }

  void startDTD(const XMLCh* const name, const XMLCh* const public_id, const XMLCh* const system_id) override {
    if (doctype_ == Doctype::kRefuse) throw XmlError("a document type declaration is not allowed here");
    doc_.has_doctype = true;
    doc_.doctype_name = Utf8Of(name);
    doc_.public_id = Utf8Of(public_id);
    doc_.system_id = Utf8Of(system_id);
  }
  // Declarations are where entity bombs and external entities live; a kvXML document needs none.
  void elementDecl(const XMLCh* const, const XMLCh* const) override { Refuse(); }
  void attributeDecl(const XMLCh* const, const XMLCh* const, const XMLCh* const, const XMLCh* const,
                     const XMLCh* const) override {
    Refuse();
  }
  void internalEntityDecl(const XMLCh* const, const XMLCh* const) override { Refuse(); }
  void externalEntityDecl(const XMLCh* const, const XMLCh* const, const XMLCh* const) override { Refuse(); }
  void notationDecl(const XMLCh* const, const XMLCh* const, const XMLCh* const) override { Refuse(); }
  void unparsedEntityDecl(const XMLCh* const, const XMLCh* const, const XMLCh* const, const XMLCh* const) override {
    Refuse();
  }

  void startElement(const XMLCh* const, const XMLCh* const, const XMLCh* const qname,
                    const xc::Attributes& attrs) override {
    // The stack holds the open ancestors, so with a limit of 64 the 64th nested element still fits
    // and the 65th is refused before anything of it is stored. This also bounds code that walks or
    // destroys the tree recursively.
    if (stack_.size() >= kMaxXmlDepth) throw XmlError("elements are nested too deeply");
    XmlElement e;
    e.name = Utf8Of(qname);
    for (XMLSize_t i = 0; i < attrs.getLength(); ++i)
      e.attributes.emplace_back(Utf8Of(attrs.getQName(i)), Utf8Of(attrs.getValue(i)));
    if (stack_.empty()) {
      doc_.root = std::move(e);
      stack_.push_back(&doc_.root);
    } else {
      // Appending may move the earlier siblings to new storage. They are closed and off the stack,
      // so no pointer there goes stale, but the new element's own address can only be taken after
      // the append.
      stack_.back()->children.push_back(std::move(e));
      stack_.push_back(&stack_.back()->children.back());
    }
  }
  void endElement(const XMLCh* const, const XMLCh* const, const XMLCh* const) override {
    if (!stack_.empty()) stack_.pop_back();
  }
  void characters(const XMLCh* const chars, const XMLSize_t length) override {
    // The parser may deliver one run of text in several pieces, so each is appended. Text around a
    // child joins as well: "x", a child, then "y" leaves "xy" in the parent, with no trace of
    // where the child stood.
    if (!stack_.empty()) stack_.back()->text += Utf8Of(chars, length);
  }
  void ignorableWhitespace(const XMLCh* const, const XMLSize_t) override {}
  void processingInstruction(const XMLCh* const target, const XMLCh* const data) override {
    // The root gets its name from the first startElement, so an empty name here means the prolog;
    // an instruction after the root has closed still gets false.
    doc_.instructions.push_back({Utf8Of(target), Utf8Of(data), doc_.root.name.empty()});
  }

  void warning(const xc::SAXParseException& e) override { throw Describe(e); }
  void error(const xc::SAXParseException& e) override { throw Describe(e); }
  void fatalError(const xc::SAXParseException& e) override { throw Describe(e); }

 private:
  [[noreturn]] void Refuse() { throw XmlError("declarations inside a document type declaration are not allowed"); }
  static XmlError Describe(const xc::SAXParseException& e) {
    std::string text = Utf8Of(e.getMessage());
    text += " (line ";
    kvtext::AppendInt(static_cast<std::int64_t>(e.getLineNumber()), text);
    text += ", column ";
    kvtext::AppendInt(static_cast<std::int64_t>(e.getColumnNumber()), text);
    text += ")";
    return XmlError(text);
  }

  Doctype doctype_;
  XmlDocument& doc_;
  std::vector<XmlElement*> stack_;  // vectors of children only grow at the back while open
};

XmlDocument Parse(const XMLByte* bytes, XMLSize_t size, const XMLCh* forced_encoding, Doctype doctype) {
  if (!kvxml::EnsureXerces()) throw XmlError("the XML parser library cannot be initialised");
  XmlDocument doc;
  try {
    // The reader refers to these two; they outlive it.
    xc::SecurityManager security;
    security.setEntityExpansionLimit(kvxml::kEntityExpansionLimit);
    TreeBuilder builder(doctype, doc);

    std::unique_ptr<xc::SAX2XMLReader> reader(xc::XMLReaderFactory::createXMLReader());
    // With namespaces off, a prefixed name stays as written, prefix included, which is why
    // startElement takes its name from qname.
    reader->setFeature(xc::XMLUni::fgSAX2CoreValidation, false);
    reader->setFeature(xc::XMLUni::fgSAX2CoreNameSpaces, false);
    reader->setFeature(xc::XMLUni::fgXercesSchema, false);
    reader->setFeature(xc::XMLUni::fgXercesLoadExternalDTD, false);
    reader->setFeature(xc::XMLUni::fgXercesDisableDefaultEntityResolution, true);
    reader->setProperty(xc::XMLUni::fgXercesSecurityManager, &security);
    reader->setContentHandler(&builder);
    reader->setErrorHandler(&builder);
    reader->setEntityResolver(&builder);
    reader->setLexicalHandler(&builder);
    reader->setDeclarationHandler(&builder);
    reader->setDTDHandler(&builder);

    // The last argument leaves the buffer with the caller, so the bytes must live until parse
    // returns.
    xc::MemBufInputSource source(bytes, size, "kvxml-document", false);
    if (forced_encoding) source.setEncoding(forced_encoding);
    reader->parse(source);
  } catch (const XmlError&) {
    throw;
  } catch (const xc::OutOfMemoryException&) {
    // Xerces keeps this type outside the XMLException family, so it needs its own handler; a
    // machine short of memory must not pass for a malformed document.
    throw std::bad_alloc();
  } catch (const xc::SAXException& e) {
    throw XmlError(Utf8Of(e.getMessage()));
  } catch (const xc::XMLException& e) {
    throw XmlError(Utf8Of(e.getMessage()));
  }
  if (doc.root.name.empty()) throw XmlError("the document has no root element");
  return doc;
}

}  // namespace

XmlDocument ParseXmlUtf16(std::u16string_view text, Doctype doctype) {
  // The bytes are this machine's 16-bit units; say so, so that no declaration can make the
  // parser read them otherwise.
  const XMLCh* encoding = std::endian::native == std::endian::little ? xc::XMLUni::fgUTF16LEncodingString
                                                                      : xc::XMLUni::fgUTF16BEncodingString;
  return Parse(reinterpret_cast<const XMLByte*>(text.data()), text.size() * sizeof(char16_t), encoding, doctype);
}

XmlDocument ParseXmlBytes(std::string_view bytes, Doctype doctype) {
  return Parse(reinterpret_cast<const XMLByte*>(bytes.data()), bytes.size(), nullptr, doctype);
}

void AppendEscaped(std::string_view utf8, bool attribute, bool ascii_only, std::string& out) {
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    const unsigned char c = static_cast<unsigned char>(utf8[pos]);
    if (c < 0x80) {
      ++pos;
      switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        case '\r': out += "&#13;"; break;  // a literal CR would be read back as a line feed
        case '\n':
          // On reading, a literal line feed or tab in an attribute value is normalised to a space,
          // so in attributes both go out as references; element content keeps them as they are.
          if (attribute)
            out += "&#10;";
          else
            out += '\n';
          break;
        case '\t':
          if (attribute)
            out += "&#9;";
          else
            out += '\t';
          break;
        default:
          // Other control characters cannot be carried by XML 1.0 at all.
          if (c >= 0x20) out += static_cast<char>(c);
          break;
      }
      continue;
    }
    // DecodeUtf8 moves pos past what it reads. That alone carries the loop forward on this path,
    // even when the character is then dropped.
    const char32_t cp = kvtext::DecodeUtf8(utf8, pos);
    // The gaps between the ranges are the surrogates D800 to DFFF and the noncharacters FFFE and
    // FFFF, which XML 1.0 does not admit.
    const bool allowed = (cp >= 0x80 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
                         (cp >= 0x10000 && cp <= 0x10FFFF);
    if (!allowed) continue;
    // C1 controls go out as references so that no reader mistakes them for text.
    if (ascii_only || cp < 0xA0) {
      // The reference is decimal: U+00FC becomes &#252; with ascii_only, while U+0085 becomes
      // &#133; in either mode.
      out += "&#";
      kvtext::AppendInt(static_cast<std::int64_t>(cp), out);
      out += ';';
    } else {
      kvtext::AppendUtf8(cp, out);
    }
  }
}

}  // namespace kvxmlrp
