// The kvXML request-document writer: one tag per line, CR LF line ends, no indentation.
//
// A start tag is held back until the next write, so that attributes can still be added after
// OpenAggregate and an aggregate without content can be closed as one empty element. Names are
// written as they come; values and attribute values go through the escaping of text.h. Each
// line is written in place into the document's block: a value that needs no escaping (most
// do not) is copied straight in, the escaped rest of any other is made on the side first.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kvfc1 {

/// The system identifier of the kvXML document type, written into every DOCTYPE line.
inline constexpr std::string_view kKVXMLDoctypeSystemId = "http://kvxml.invalid/dtd/kvxml.dtd";

/// The writer's operations; each name comes as a standard string or as a C string (null is
/// taken as the empty name).
class XMLBuilderInterface {
 public:
  /// "<name>value</name>", or "<name/>" for an empty value.
  virtual void WriteElement(const std::string& name, std::string_view value) = 0;
  virtual void WriteElement(const char* name, std::string_view value) = 0;
  /// Adds ` name = "value"` to the pending start tag.
  virtual void WriteAttribute(const std::string& name, std::string_view value) = 0;
  virtual void WriteAttribute(const char* name, std::string_view value) = 0;
  /// Makes `name` the pending start tag (writing any tag pending before).
  virtual void OpenAggregate(const std::string& name) = 0;
  virtual void OpenAggregate(const char* name) = 0;
  /// Writes the pending start tag as an empty element with its attributes.
  virtual void CloseEmptyAggregate() = 0;
  /// "</name>" (after writing any pending start tag).
  virtual void CloseAggregate(const std::string& name) = 0;
  virtual void CloseAggregate(const char* name) = 0;
  /// The whole document so far (UTF-8), pending start tag included.
  virtual void GetText(std::string& text) = 0;

  /// A buffer the writer lends to the objects it writes, for a value's text on its way to
  /// WriteElement: one for the whole document, so that long texts are not allocated value by
  /// value. Its content is the borrower's until the next write.
  std::string& ValueText() noexcept { return value_text_; }

 protected:
  ~XMLBuilderInterface() = default;

 private:
  std::string value_text_;
};

class XMLBuilder final : public XMLBuilderInterface {
 public:
  /// Starts the document: the XML declaration and the DOCTYPE line for kvXML major.minor with
  /// the given system identifier.
  XMLBuilder(int major_version, int minor_version, std::string_view doctype_system_id = kKVXMLDoctypeSystemId);
  ~XMLBuilder();
  XMLBuilder(const XMLBuilder&) = delete;
  XMLBuilder& operator=(const XMLBuilder&) = delete;

  void WriteElement(const std::string& name, std::string_view value) override;
  void WriteElement(const char* name, std::string_view value) override;
  void WriteAttribute(const std::string& name, std::string_view value) override;
  void WriteAttribute(const char* name, std::string_view value) override;
  void OpenAggregate(const std::string& name) override;
  void OpenAggregate(const char* name) override;
  void CloseEmptyAggregate() override;
  void CloseAggregate(const std::string& name) override;
  void CloseAggregate(const char* name) override;
  void GetText(std::string& text) override;

  /// Writes the pending start tag, if any, with its attributes.
  void FlushPendingTag();
  /// The document so far, pending start tag included; valid until the next write.
  std::string_view View();
  /// Hands the document over (the builder is then empty).
  std::string TakeText();

 private:
  void Element(std::string_view name, std::string_view value);
  void Attribute(std::string_view name, std::string_view value);
  void Open(std::string_view name);
  void Close(std::string_view name);
  void WritePendingTag(std::string_view end);
  /// The write position, with room for `bytes` more bytes after it.
  char* Room(std::size_t bytes) {
    if (capacity_ - size_ < bytes) Grow(bytes);
    return output_ + size_;
  }
  void Grow(std::size_t bytes);
  /// Ends what was written through Room at `end`.
  void Commit(const char* end) noexcept { size_ = static_cast<std::size_t>(end - output_); }

  std::string pending_name_;  // empty when no start tag is pending
  std::string pending_attributes_;
  std::string escaped_;  // a value's escaped rest, before it goes into the output
  // The document, written up to size_: a line is written in place without a check per piece.
  // The block is the C library's, so that growing it can extend it where it lies.
  char* output_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace kvfc1
