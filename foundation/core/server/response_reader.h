// Reading kvXML response documents: the parse manager drives Xerces-C's SAX 1 parser with the
// reader as its document handler; the reader decides from the order of the events whether an
// element is an aggregate or a value and calls the handler objects with tag ids and UTF-8
// texts.
#pragma once

#include <string>
#include <string_view>

#include "kvfc1/core_base.h"

namespace kvfc1 {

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
