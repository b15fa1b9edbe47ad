/*
 * Builds an XML document piece by piece in one growing heap buffer that begins with the
 * declaration and the DOCTYPE. An opened aggregate is only remembered by name, and attributes
 * gather beside it; the next element, aggregate, close or view writes the start tag, unless
 * CloseEmptyAggregate turns it into a self-closing one. Attributes therefore have to follow their
 * open call before anything else is written. Writers ask for room, fill it and commit the end, so
 * each request must cover all bytes written up to the commit.
 */
#include "kvfc1/xml_builder.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "kvfc1/text.h"
#include "text/numbers.h"

namespace kvfc1 {
namespace {

// A string_view must not be built from a null pointer, so a null name becomes an empty one.
std::string_view NameOf(const char* name) { return name ? std::string_view(name) : std::string_view(); }

// The room for the text is made beforehand. Names and most values are short: up to sixteen
// bytes go as two overlapping words, without a call.
[[gnu::always_inline]] inline char* Put(char* out, std::string_view text) {
  const char* in = text.data();
  const std::size_t n = text.size();
  // The two words may overlap: for eleven bytes the head covers 0 to 7 and the tail 3 to 10.
  if (n >= 8 && n <= 16) {
    std::uint64_t head, tail;
    std::memcpy(&head, in, 8);
    std::memcpy(&tail, in + n - 8, 8);
    std::memcpy(out, &head, 8);
    std::memcpy(out + n - 8, &tail, 8);
  } else if (n >= 4 && n < 8) {
    std::uint32_t head, tail;
    std::memcpy(&head, in, 4);
    std::memcpy(&tail, in + n - 4, 4);
    std::memcpy(out, &head, 4);
    std::memcpy(out + n - 4, &tail, 4);
  } else if (n < 4) {
    for (std::size_t i = 0; i < n; ++i) out[i] = in[i];
  } else {
    std::memcpy(out, in, n);
  }
  return out + n;
}

char* PutLineEnd(char* out) {
  *out++ = '\r';
  *out++ = '\n';
  return out;
}

}  // namespace

XMLBuilder::XMLBuilder(int major_version, int minor_version, std::string_view doctype_system_id) {
  Grow(4096);
  std::string head = "<?xml version=\"1.0\" ?>\r\n<!DOCTYPE KVXML PUBLIC '-//ORVANE//DTD KVXML KVD ";
  kvtext::AppendInt(major_version, head);
  head.push_back('.');
  kvtext::AppendInt(minor_version, head);
  head.append("//EN' '");
  head.append(doctype_system_id);
  head.append("'>\r\n");
  Commit(Put(Room(head.size()), head));
}

XMLBuilder::~XMLBuilder() { std::free(output_); }

void XMLBuilder::Grow(std::size_t bytes) {
  // The room doubles (or takes the addition when that is more): a document built line by
  // line is moved only a logarithmic number of times.
  if (capacity_ > SIZE_MAX / 2 || bytes > SIZE_MAX / 2 - capacity_) throw std::bad_alloc();
  // From 4096 bytes, a request for 100 gives 8192 and one for 10000 gives 14096.
  const std::size_t capacity = capacity_ + std::max(capacity_, bytes);
  // A failed realloc leaves the old block alive, so output_ changes only after the check and can
  // still be freed. A successful one may move the block: pointers and views taken earlier are then
  // invalid.
  void* grown = std::realloc(output_, capacity);
  if (!grown) throw std::bad_alloc();
  output_ = static_cast<char*>(grown);
  capacity_ = capacity;
}

void XMLBuilder::WritePendingTag(std::string_view end) {
  char* p = Room(pending_name_.size() + pending_attributes_.size() + end.size() + 1);
  *p++ = '<';
  p = Put(p, pending_name_);
  p = Put(p, pending_attributes_);
  Commit(Put(p, end));
  pending_name_.clear();
  pending_attributes_.clear();
}

void XMLBuilder::FlushPendingTag() {
  // An empty name is the mark for "no tag waiting", so opening an aggregate with an empty name
  // writes no start tag.
  if (pending_name_.empty()) {
    pending_attributes_.clear();  // attributes without a tag belong to nothing later either
    return;
  }
  WritePendingTag(">\r\n");
}

void XMLBuilder::Element(std::string_view name, std::string_view value) {
  FlushPendingTag();
  if (value.empty()) {
    char* p = Room(name.size() + 5);
    *p++ = '<';
    p = Put(p, name);
    Commit(Put(p, "/>\r\n"));
    return;
  }
  // Most values need no escaping: the whole line is written in place at once.
  const std::size_t plain = FindXMLSpecial(value);
  // The 7 covers the two brackets of the start tag, the three characters of the end tag and the
  // line end.
  char* p = Room(2 * name.size() + plain + 7);
  *p++ = '<';
  p = Put(p, name);
  *p++ = '>';
  p = Put(p, value.substr(0, plain));
  if (plain < value.size()) {
    // The rest is escaped on the side: its length is known only then.
    Commit(p);
    escaped_.clear();
    AppendEscapedXML(escaped_, value.substr(plain));
    // The new room may lie elsewhere, so p is taken afresh; the 5 is for the end tag's three
    // characters and the line end.
    p = Put(Room(escaped_.size() + name.size() + 5), escaped_);
  }
  *p++ = '<';
  *p++ = '/';
  p = Put(p, name);
  *p++ = '>';
  Commit(PutLineEnd(p));
}

void XMLBuilder::Attribute(std::string_view name, std::string_view value) {
  pending_attributes_.push_back(' ');
  pending_attributes_.append(name);
  pending_attributes_.append(" = \"", 4);
  AppendEscapedXML(pending_attributes_, value);
  pending_attributes_.push_back('"');
}

void XMLBuilder::Open(std::string_view name) {
  FlushPendingTag();
  pending_name_.assign(name);
}

void XMLBuilder::Close(std::string_view name) {
  FlushPendingTag();
  // Three characters around the name and two for the line end.
  char* p = Room(name.size() + 5);
  *p++ = '<';
  *p++ = '/';
  p = Put(p, name);
  *p++ = '>';
  Commit(PutLineEnd(p));
}

void XMLBuilder::WriteElement(const std::string& name, std::string_view value) { Element(name, value); }
void XMLBuilder::WriteElement(const char* name, std::string_view value) { Element(NameOf(name), value); }
void XMLBuilder::WriteAttribute(const std::string& name, std::string_view value) { Attribute(name, value); }
void XMLBuilder::WriteAttribute(const char* name, std::string_view value) { Attribute(NameOf(name), value); }
void XMLBuilder::OpenAggregate(const std::string& name) { Open(name); }
void XMLBuilder::OpenAggregate(const char* name) { Open(NameOf(name)); }
void XMLBuilder::CloseAggregate(const std::string& name) { Close(name); }
void XMLBuilder::CloseAggregate(const char* name) { Close(NameOf(name)); }

void XMLBuilder::CloseEmptyAggregate() {
  // Once a child or View has written the start tag, nothing is waiting and no end tag is written
  // here; such an aggregate needs CloseAggregate.
  if (pending_name_.empty()) {
    pending_attributes_.clear();
    return;
  }
  WritePendingTag("/>\r\n");
}

// Not a pure read: a waiting start tag is written first. The view is valid until the buffer next
// grows.
std::string_view XMLBuilder::View() {
  FlushPendingTag();
  return {output_, size_};
}

void XMLBuilder::GetText(std::string& text) { text.assign(View()); }

std::string XMLBuilder::TakeText() {
  std::string text(View());
  // The buffer is kept for reuse, but the document head is not written again.
  size_ = 0;
  return text;
}

}  // namespace kvfc1
