#include "response_reader.h"

#include <algorithm>
#include <array>
#include <memory>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>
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

#ifdef __SSE2__
bool AllAscii(__m128i units) {
  const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
  return _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(units, high), _mm_setzero_si128())) == 0xFFFF;
}
#endif

// Narrows the ASCII units at the start of `in` into `out` (room for n bytes); returns their
// count. Values are short and nearly all ASCII, so a whole value usually goes in one or two
// block steps, the last block overlapping the one before rather than going unit by unit.
std::size_t NarrowAscii(const char16_t* in, std::size_t n, char* out) {
  std::size_t i = 0;
#ifdef __SSE2__
  if (n >= 8) {
    for (; i + 8 <= n; i += 8) {
      const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
      if (!AllAscii(units)) break;
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(units, units));
    }
    if (i == n) return n;
    if (i + 8 > n) {
      const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + n - 8));
      if (AllAscii(units)) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + n - 8), _mm_packus_epi16(units, units));
        return n;
      }
    }
  } else if (n >= 4) {
    // Four units a load (the upper half of the register stays zero, which counts as ASCII).
    const __m128i head = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in));
    const __m128i tail = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + n - 4));
    if (AllAscii(_mm_or_si128(head, tail))) {
      const int head_bytes = _mm_cvtsi128_si32(_mm_packus_epi16(head, head));
      const int tail_bytes = _mm_cvtsi128_si32(_mm_packus_epi16(tail, tail));
      std::memcpy(out, &head_bytes, 4);
      std::memcpy(out + n - 4, &tail_bytes, 4);
      return n;
    }
  }
#endif
  for (; i < n && in[i] < 0x80; ++i) out[i] = static_cast<char>(in[i]);
  return i;
}

// The parser's document handler. An element is known to be an aggregate only when its first
// child starts, and a value when it ends with text and no child, so every start waits for
// what follows it: the reader calls the handler objects one event late, with tag ids and the
// value's text as UTF-8.
class ResponseReader final : public kvxml::StrictHandlers {
 public:
  explicit ResponseReader(SAXParseable* root) : current_(root) {
    cache_.fill({nullptr, -1});
  }

  void startElement(const XMLCh* const name, xc::AttributeList& attributes) override {
    if (start_pending_) OpenPendingAggregate();  // the pending element has a child
    text_received_ = false;
    start_pending_ = true;
    pending_tag_ = TagOf(name);
    if (!pending_attributes_.empty()) DispatchAttributes();
    if (attributes.getLength() > 0) KeepAttributes(attributes);
  }

  void characters(const XMLCh* const chars, const XMLSize_t length) override {
    // Only an element without children so far can be a value: text after an end tag (the
    // white space between a record's lines) is never read.
    if (!start_pending_) return;
    if (!text_received_) {
      value_text_.Clear();
      held_high_ = 0;
      text_received_ = true;
    }
    AppendText(std::u16string_view(chars, length));
  }

  void ignorableWhitespace(const XMLCh* const, const XMLSize_t) override {}  // nothing reads it

  void endElement(const XMLCh* const) override {
    // The parser has checked that end tags match: an end while a start is pending ends that
    // element, any other end an element with child elements.
    if (!start_pending_)
      CloseAggregate();
    else if (text_received_)
      EndValue();
    else
      EndEmptyElement();
    text_received_ = false;
    start_pending_ = false;
  }

 private:
  using AttributeList = std::vector<std::pair<std::string, std::string>>;

  // The parser hands every element of one name the same name buffer (its declaration's, kept
  // for the whole parse), so a name is looked up once per distinct pointer, not per element.
  int TagOf(const XMLCh* name) {
    const Cached& entry = cache_[CacheSlot(name)];
    return entry.name == name ? entry.tag : CacheTag(name);
  }
  static std::size_t CacheSlot(const XMLCh* name) {
    // Fibonacci hashing spreads the heap addresses of the few dozen names a document uses.
    return static_cast<std::size_t>((reinterpret_cast<std::uintptr_t>(name) * 0x9E3779B97F4A7C15ull) >> kCacheShift);
  }
  // A name not in its first entry: a collision moves on to the next few entries, and only a
  // full run replaces one.
  [[gnu::noinline]] int CacheTag(const XMLCh* name) {
    std::size_t slot = CacheSlot(name);
    for (int probe = 0; probe < kCacheProbes; ++probe, slot = (slot + 1) % kCacheSize) {
      Cached& entry = cache_[slot];
      if (entry.name == name) return entry.tag;
      if (!entry.name) break;
    }
    Cached& entry = cache_[slot % kCacheSize];
    entry = {name, FindTagId(std::u16string_view(name))};
    return entry.tag;
  }

  [[gnu::noinline]] void OpenPendingAggregate() {
    open_tags_.push_back(pending_tag_);
    if (!current_) return;
    if (SAXParseable* handler = current_->HandleAggregate(pending_tag_)) {
      stack_.push_back(current_);
      current_ = handler;
    }
  }

  // An element with child elements ends: its handler goes back to the parent's.
  [[gnu::noinline]] void CloseAggregate() {
    if (!pending_attributes_.empty()) DispatchAttributes();
    if (stack_.empty()) {
      current_ = nullptr;
    } else {
      current_ = stack_.back();
      stack_.pop_back();
    }
    const int tag = open_tags_.back();
    open_tags_.pop_back();
    if (current_) current_->EndAggregate(tag);
  }

  // A value; its attributes stay pending for the parent's handler.
  void EndValue() {
    if (!current_) return;
    if (held_high_) {  // no pair came
      const char16_t lone = held_high_;
      held_high_ = 0;
      AppendConverted(std::u16string_view(&lone, 1));
    }
    const std::string_view text = value_text_.View();
    current_->HandleElement(pending_tag_, &text);
  }

  // No children and no text: a value that is present but empty when the handler declares one
  // of that name (its attributes stay pending, as a value's do); else an empty aggregate.
  [[gnu::noinline]] void EndEmptyElement() {
    if (!current_ || current_->HandleEmptyValue(pending_tag_)) return;
    if (SAXParseable* handler = current_->HandleAggregate(pending_tag_)) {
      SAXParseable* parent = current_;
      current_ = handler;
      if (!pending_attributes_.empty()) DispatchAttributes();
      current_ = parent;
      current_->EndAggregate(pending_tag_);
    }
  }

  [[gnu::noinline]] void KeepAttributes(xc::AttributeList& attributes) {
    const XMLSize_t n = attributes.getLength();
    pending_attributes_.reserve(n);
    for (XMLSize_t i = 0; i < n; ++i)
      pending_attributes_.emplace_back(ToUtf8(attributes.getName(i)), ToUtf8(attributes.getValue(i)));
  }

  [[gnu::noinline]] void DispatchAttributes() {
    AttributeList attributes;
    attributes.swap(pending_attributes_);
    if (!current_) return;
    for (const auto& [name, value] : attributes) {
      const std::string_view text = value;
      current_->HandleAttribute(FindTagId(name), &text);
    }
  }

  // Appends character data as UTF-8: ASCII units go straight into place, one byte each; the
  // rest (and a surrogate pair split between two calls) goes the slower way.
  void AppendText(std::u16string_view text) {
    if (!held_high_) {
      const std::size_t at = value_text_.Size();
      const std::size_t ascii = NarrowAscii(text.data(), text.size(), value_text_.Extend(text.size()));
      if (ascii == text.size()) return;
      value_text_.Shrink(at + ascii);
      text.remove_prefix(ascii);
    }
    AppendMixed(text);
  }
  [[gnu::noinline]] void AppendMixed(std::u16string_view text);
  /// Appends units that are not all ASCII, converted to UTF-8.
  [[gnu::noinline]] void AppendConverted(std::u16string_view text) {
    converted_.clear();
    kvtext::AppendUtf16ToUtf8(text, converted_);
    std::memcpy(value_text_.Extend(converted_.size()), converted_.data(), converted_.size());
  }

  // A growing byte buffer that, unlike a string, leaves what it adds unwritten: the text is
  // narrowed straight into it.
  class TextBuffer {
   public:
    void Clear() noexcept { size_ = 0; }
    /// Room for `n` more bytes at the end, counted in the size; throws std::bad_alloc.
    char* Extend(std::size_t n) {
      if (n > capacity_ - size_) Grow(n);
      char* at = data_.get() + size_;
      size_ += n;
      return at;
    }
    void Shrink(std::size_t size) noexcept { size_ = size; }
    std::size_t Size() const noexcept { return size_; }
    std::string_view View() const noexcept { return {data_.get(), size_}; }

   private:
    [[gnu::noinline]] void Grow(std::size_t n) {
      const std::size_t capacity = std::max(size_ + n, std::max<std::size_t>(capacity_ * 2, 256));
      std::unique_ptr<char[]> grown(new char[capacity]);
      if (size_ > 0) std::memcpy(grown.get(), data_.get(), size_);
      data_ = std::move(grown);
      capacity_ = capacity;
    }
    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
  };

  struct Cached {
    const XMLCh* name;
    int tag;
  };
  static constexpr unsigned kCacheShift = 56;  // 256 entries
  static constexpr std::size_t kCacheSize = std::size_t{1} << (64 - kCacheShift);
  static constexpr int kCacheProbes = 4;

  bool start_pending_ = false;
  bool text_received_ = false;
  char16_t held_high_ = 0;  // a high surrogate at the end of the last call, waiting for its pair
  int pending_tag_ = -1;    // of the element whose start came last, while it may be a value
  SAXParseable* current_;
  TextBuffer value_text_;   // the text of the pending element, converted as it arrives
  std::string converted_;   // scratch for the units that are not ASCII
  AttributeList pending_attributes_;
  std::vector<SAXParseable*> stack_;
  std::vector<int> open_tags_;  // of the open elements known to have children, innermost last
  std::array<Cached, kCacheSize> cache_;
};

void ResponseReader::AppendMixed(std::u16string_view text) {
  if (held_high_ && !text.empty()) {
    // The pair split between two calls of the parser.
    const char16_t pair[2] = {held_high_, text[0]};
    const bool paired = text[0] >= 0xDC00 && text[0] <= 0xDFFF;
    AppendConverted(std::u16string_view(pair, paired ? 2 : 1));
    if (paired) text.remove_prefix(1);
    held_high_ = 0;
  }
  const std::size_t at = value_text_.Size();
  const std::size_t ascii = NarrowAscii(text.data(), text.size(), value_text_.Extend(text.size()));
  if (ascii == text.size()) return;
  value_text_.Shrink(at + ascii);
  text.remove_prefix(ascii);
  if (const char16_t last = text.back(); last >= 0xD800 && last <= 0xDBFF) {
    held_high_ = last;  // its pair may come with the next call
    text.remove_suffix(1);
  }
  AppendConverted(text);
}

}  // namespace

// ---- the parse manager ----------------------------------------------------------------------

bool XercesSAXParseManager::ParseBuffer(SAXParseable* root, std::u16string_view text, std::u16string_view system_id) {
  error_.clear();
  try {
    const std::u16string id(system_id);
    ResponseReader reader(root);
    kvxml::ParseUtf16(text, id.c_str(), reader);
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
