#include "response_reader.h"

#include <xercesc/sax/AttributeList.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/XMLException.hpp>

#include "kvfc1/tags.h"
#include "text/numbers.h"
#include "text/utf.h"
#include "xml/sax.h"

namespace kvfc1 {

namespace {

namespace xc = XERCES_CPP_NAMESPACE;
using kvxml::ToUtf8;

// The parser's callbacks, handed on to the mediator (names and character data as the parser
// gives them, attributes as UTF-8 texts).
class Adapter final : public kvxml::StrictHandlers {
 public:
  explicit Adapter(SAXParseMediator& mediator) : mediator_(mediator) {}

  void startElement(const XMLCh* const name, xc::AttributeList& attributes) override {
    AttributeList list;
    if (const XMLSize_t n = attributes.getLength(); n > 0) {
      list.reserve(n);
      for (XMLSize_t i = 0; i < n; ++i) list.emplace_back(ToUtf8(attributes.getName(i)), ToUtf8(attributes.getValue(i)));
    }
    mediator_.StartElement(name, std::move(list));
  }
  void characters(const XMLCh* const chars, const XMLSize_t length) override {
    mediator_.Characters(std::u16string_view(chars, length));
  }
  void ignorableWhitespace(const XMLCh* const, const XMLSize_t) override {}  // nothing reads it
  void endElement(const XMLCh* const name) override { mediator_.EndElement(name); }

 private:
  SAXParseMediator& mediator_;
};

}  // namespace

// ---- the mediator ----------------------------------------------------------------------------

void SAXParseMediator::DispatchAttributes() {
  if (pending_attributes_.empty()) return;
  AttributeList attributes = std::move(pending_attributes_);
  pending_attributes_.clear();
  if (!current_) return;
  for (const auto& [name, value] : attributes) current_->HandleAttribute(FindTagId(name), &value);
}

void SAXParseMediator::StartElement(std::u16string_view name, AttributeList attributes) {
  if (start_pending_ && current_) {
    // The pending element has a child: it is an aggregate.
    if (SAXParseable* handler = current_->HandleAggregate(pending_tag_)) {
      stack_.push_back(current_);
      current_ = handler;
    }
  }
  text_received_ = false;
  start_pending_ = true;
  pending_tag_ = FindTagId(name);
  DispatchAttributes();
  if (!attributes.empty()) pending_attributes_ = std::move(attributes);
}

void SAXParseMediator::Characters(std::u16string_view text) {
  if (!text_received_) pending_text_.clear();
  pending_text_.append(text);
  text_received_ = true;
}

void SAXParseMediator::EndElement(std::u16string_view name) {
  // The parser has checked that end tags match: an end while a start is pending ends that
  // element, any other end an element with child elements.
  if (!start_pending_) {
    // Its handler goes back to the parent's.
    DispatchAttributes();
    if (stack_.empty()) {
      current_ = nullptr;
    } else {
      current_ = stack_.back();
      stack_.pop_back();
    }
    if (current_) current_->EndAggregate(FindTagId(name));
  } else if (!text_received_) {
    // No children and no text: a value that is present but empty when the handler declares
    // one of that name (its attributes stay pending, as a value's do); else an empty aggregate.
    if (current_ && !current_->HandleEmptyValue(pending_tag_)) {
      if (SAXParseable* handler = current_->HandleAggregate(pending_tag_)) {
        SAXParseable* parent = current_;
        current_ = handler;
        DispatchAttributes();
        current_ = parent;
        current_->EndAggregate(pending_tag_);
      }
    }
  } else {
    // A value; its attributes stay pending for the parent's handler.
    if (current_) {
      value_text_.clear();
      kvtext::AppendUtf16ToUtf8(pending_text_, value_text_);
      current_->HandleElement(pending_tag_, &value_text_);
    }
    pending_text_.clear();
  }
  text_received_ = false;
  start_pending_ = false;
}

// ---- the parse manager ----------------------------------------------------------------------

bool XercesSAXParseManager::ParseBuffer(SAXParseable* root, std::u16string_view text, std::u16string_view system_id) {
  error_.clear();
  try {
    const std::u16string id(system_id);
    SAXParseMediator mediator;
    mediator.SetRootHandler(root);
    Adapter adapter(mediator);
    kvxml::ParseUtf16(text, id.c_str(), adapter);
    return true;
  } catch (const xc::SAXParseException& e) {
    error_ = ToUtf8(e.getMessage());
    error_ += "SAXParseException: error at line " + kvtext::FormatInt(static_cast<std::int64_t>(e.getLineNumber())) +
              ", column " + kvtext::FormatInt(static_cast<std::int64_t>(e.getColumnNumber())) + " in XML data.";
  } catch (const SAXParseHandlerException& e) {
    error_ = "Error parsing. Message: ";
    error_ += e.Message();
  } catch (const xc::SAXException& e) {
    error_ = "Error parsing.";
    if (const XMLCh* message = e.getMessage(); message && *message) error_ += "Message: " + ToUtf8(message);
  } catch (const xc::XMLException& e) {
    error_ = "Error parsing.";
    if (const XMLCh* message = e.getMessage(); message && *message) error_ += "Message: " + ToUtf8(message);
  } catch (...) {
    error_ = "Error parsing: Unexpected exception.";
  }
  return false;
}

bool XercesSAXParseManager::GetErrorText(std::string& text) const {
  if (error_.empty()) return false;
  text = error_;
  return true;
}

}  // namespace kvfc1
