#include "kvfc1/xml_builder.h"

#include <algorithm>

#include "kvfc1/text.h"
#include "text/numbers.h"

namespace kvfc1 {
namespace {

constexpr std::string_view kLineEnd = "\r\n";

std::string_view NameOf(const char* name) { return name ? std::string_view(name) : std::string_view(); }

}  // namespace

XMLBuilder::XMLBuilder(int major_version, int minor_version, std::string_view doctype_system_id) {
  output_.reserve(4096);
  AppendString(output_, "<?xml version=\"1.0\" ?>\r\n<!DOCTYPE KVXML PUBLIC '-//ORVANE//DTD KVXML KVD ");
  kvtext::AppendInt(major_version, output_);
  output_.push_back('.');
  kvtext::AppendInt(minor_version, output_);
  AppendString(output_, "//EN' '");
  AppendString(output_, doctype_system_id);
  AppendString(output_, "'>\r\n");
}

void XMLBuilder::FlushPendingTag() {
  if (pending_name_.empty()) {
    pending_attributes_.clear();  // attributes without a tag belong to nothing later either
    return;
  }
  ReserveForAppend(output_, pending_name_.size() + pending_attributes_.size() + 4);
  output_.push_back('<');
  output_.append(pending_name_);
  output_.append(pending_attributes_);
  output_.push_back('>');
  output_.append(kLineEnd);
  pending_name_.clear();
  pending_attributes_.clear();
}

void XMLBuilder::Element(std::string_view name, std::string_view value) {
  FlushPendingTag();
  // Most values need no escaping: the whole line is then put together on the stack and
  // appended at once.
  constexpr std::size_t kLineBuffer = 256;
  const std::size_t line = 2 * name.size() + value.size() + 7;
  if (!value.empty() && line <= kLineBuffer && FindXMLSpecial(value) == value.size()) {
    char buf[kLineBuffer];
    char* p = buf;
    *p++ = '<';
    p = std::copy(name.begin(), name.end(), p);
    *p++ = '>';
    p = std::copy(value.begin(), value.end(), p);
    *p++ = '<';
    *p++ = '/';
    p = std::copy(name.begin(), name.end(), p);
    *p++ = '>';
    *p++ = '\r';
    *p++ = '\n';
    ReserveForAppend(output_, line);
    output_.append(buf, line);
    return;
  }
  if (value.empty()) {
    ReserveForAppend(output_, name.size() + 5);
    output_.push_back('<');
    output_.append(name);
    output_.append("/>\r\n", 4);
    return;
  }
  ReserveForAppend(output_, 2 * name.size() + value.size() + 7);
  output_.push_back('<');
  output_.append(name);
  output_.push_back('>');
  AppendEscapedXML(output_, value);
  output_.append("</", 2);
  output_.append(name);
  output_.push_back('>');
  output_.append(kLineEnd);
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
  ReserveForAppend(output_, name.size() + 5);
  output_.append("</", 2);
  output_.append(name);
  output_.push_back('>');
  output_.append(kLineEnd);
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
  if (pending_name_.empty()) {
    pending_attributes_.clear();
    return;
  }
  ReserveForAppend(output_, pending_name_.size() + pending_attributes_.size() + 5);
  output_.push_back('<');
  output_.append(pending_name_);
  output_.append(pending_attributes_);
  output_.append("/>\r\n", 4);
  pending_name_.clear();
  pending_attributes_.clear();
}

void XMLBuilder::GetText(std::string& text) {
  FlushPendingTag();
  text = output_;
}

std::string XMLBuilder::TakeText() {
  FlushPendingTag();
  return std::move(output_);
}

}  // namespace kvfc1
