#include "response_reader.h"

#include <array>
#include <cstdint>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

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

// The parser's callbacks, handed on to the mediator (names as tag ids, character data as the
// parser gives it, attributes as UTF-8 texts).
class Adapter final : public kvxml::StrictHandlers {
 public:
  explicit Adapter(SAXParseMediator& mediator) : mediator_(mediator) { cache_.fill({nullptr, -1}); }

  void startElement(const XMLCh* const name, xc::AttributeList& attributes) override {
    AttributeList list;
    if (const XMLSize_t n = attributes.getLength(); n > 0) {
      list.reserve(n);
      for (XMLSize_t i = 0; i < n; ++i) list.emplace_back(ToUtf8(attributes.getName(i)), ToUtf8(attributes.getValue(i)));
    }
    mediator_.StartElement(TagOf(name), std::move(list));
  }
  void characters(const XMLCh* const chars, const XMLSize_t length) override {
    mediator_.Characters(std::u16string_view(chars, length));
  }
  void ignorableWhitespace(const XMLCh* const, const XMLSize_t) override {}  // nothing reads it
  void endElement(const XMLCh* const) override { mediator_.EndElement(); }

 private:
  // The parser hands every element of one name the same name buffer (its declaration's, kept
  // for the whole parse), so a name is looked up once per distinct pointer, not per element.
  int TagOf(const XMLCh* name) {
    Cached& entry = cache_[(reinterpret_cast<std::uintptr_t>(name) >> 4) % kCacheSize];
    if (entry.name != name) entry = {name, FindTagId(std::u16string_view(name))};
    return entry.tag;
  }

  struct Cached {
    const XMLCh* name;
    int tag;
  };
  static constexpr std::size_t kCacheSize = 256;
  SAXParseMediator& mediator_;
  std::array<Cached, kCacheSize> cache_;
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

void SAXParseMediator::StartElement(int tag, AttributeList attributes) {
  if (start_pending_) {
    // The pending element has a child: it is an aggregate.
    open_tags_.push_back(pending_tag_);
    if (current_) {
      if (SAXParseable* handler = current_->HandleAggregate(pending_tag_)) {
        stack_.push_back(current_);
        current_ = handler;
      }
    }
  }
  text_received_ = false;
  start_pending_ = true;
  pending_tag_ = tag;
  DispatchAttributes();
  if (!attributes.empty()) pending_attributes_ = std::move(attributes);
}

void SAXParseMediator::Characters(std::u16string_view text) {
  // Only an element without children so far can be a value: text after an end tag (the
  // white space between a record's lines) is never read.
  if (!start_pending_) return;
  if (!text_received_) {
    value_text_.clear();
    held_high_ = 0;
  }
  text_received_ = true;
  AppendText(text);
}

void SAXParseMediator::AppendText(std::u16string_view text) {
  if (held_high_ && !text.empty()) {
    // The pair split between two calls of the parser.
    const char16_t pair[2] = {held_high_, text[0]};
    const bool paired = text[0] >= 0xDC00 && text[0] <= 0xDFFF;
    kvtext::AppendUtf16ToUtf8(std::u16string_view(pair, paired ? 2 : 1), value_text_);
    if (paired) text.remove_prefix(1);
    held_high_ = 0;
  }
  // Values are nearly all ASCII: those characters go straight into place, one byte each.
  const std::size_t at = value_text_.size();
  const std::size_t n = text.size();
  value_text_.resize(at + n);
  char* to = value_text_.data() + at;
  std::size_t i = 0;
#ifdef __SSE2__
  // Eight units at a time while all of them are ASCII.
  const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
  for (; i + 8 <= n; i += 8) {
    const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(units, high), _mm_setzero_si128())) != 0xFFFF) break;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(to + i), _mm_packus_epi16(units, units));
  }
#endif
  while (i < n && text[i] < 0x80) {
    to[i] = static_cast<char>(text[i]);
    ++i;
  }
  if (i == n) return;
  value_text_.resize(at + i);
  text.remove_prefix(i);
  if (const char16_t last = text.back(); last >= 0xD800 && last <= 0xDBFF) {
    held_high_ = last;  // its pair may come with the next call
    text.remove_suffix(1);
  }
  kvtext::AppendUtf16ToUtf8(text, value_text_);
}

void SAXParseMediator::EndElement() {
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
    const int tag = open_tags_.back();
    open_tags_.pop_back();
    if (current_) current_->EndAggregate(tag);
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
      if (held_high_) {  // no pair came
        const char16_t lone = held_high_;
        held_high_ = 0;
        kvtext::AppendUtf16ToUtf8(std::u16string_view(&lone, 1), value_text_);
      }
      current_->HandleElement(pending_tag_, &value_text_);
    }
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
