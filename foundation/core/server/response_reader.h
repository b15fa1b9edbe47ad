// Reading kvXML response documents: the parse manager drives Xerces-C's SAX 1 parser, the
// adapter turns its callbacks into UTF-8 texts, and the mediator decides from the order of
// the events whether an element is an aggregate or a value and calls the handler objects.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kvfc1/core_base.h"

namespace kvfc1 {

/// An element's attributes, in document order, as the parser decoded them.
using AttributeList = std::vector<std::pair<std::string, std::string>>;

class SAXParseMediator {
 public:
  void SetRootHandler(SAXParseable* root) { current_ = root; }
  /// The element's tag id (-1 for a name outside the vocabulary).
  void StartElement(int tag, AttributeList attributes);
  /// Character data as the parser gives it (UTF-16); converted only for value elements.
  void Characters(std::u16string_view text);
  void IgnorableWhitespace(std::u16string_view) {}
  /// The parser has checked that end tags match their start tags.
  void EndElement();

 private:
  void DispatchAttributes();
  /// Appends character data to value_text_ as UTF-8.
  void AppendText(std::u16string_view text);

  bool start_pending_ = false;
  bool text_received_ = false;
  std::string value_text_;  // the text of the pending element, converted as it arrives
  char16_t held_high_ = 0;   // a high surrogate at the end of the last call, waiting for its pair
  int pending_tag_ = -1;  // of the element whose start came last, while it may be a value
  AttributeList pending_attributes_;
  SAXParseable* current_ = nullptr;
  std::vector<SAXParseable*> stack_;
  std::vector<int> open_tags_;  // of the open elements known to have children, innermost last
};

class XercesSAXParseManager {
 public:
  /// Reads `text` (UTF-16, whatever its declaration says) to its end; false on any failure,
  /// with the reason in ErrorText().
  bool ParseBuffer(SAXParseable* root, std::u16string_view text, std::u16string_view system_id);
  /// The error text of the last parse; false when it is empty.
  bool GetErrorText(std::string& text) const;

 private:
  std::string error_;
};

}  // namespace kvfc1
