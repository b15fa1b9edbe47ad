// The state shared by every value object (value types and enum value types): set, empty, and
// the kvXML text. The aggregate base writes and verifies children through this interface and
// the response reader fills them through it.
#pragma once

#include <string>
#include <string_view>

#include "com/unknown.h"

namespace kvfc1 {

class BasicPropertyType {
 public:
  /// The kvXML text (UTF-8) of the value: false (text untouched) when not set; true with ""
  /// when set empty; true with the value's text otherwise. Appends to `text`.
  virtual bool GetXMLText(std::string& text) const = 0;
  /// Takes the text of a response element as received; always true.
  virtual bool SetXMLText(std::string_view text) = 0;
  virtual bool IsValueSet() const { return set_ != 0; }
  /// Set and not empty (strings and identifiers: the text is not empty).
  virtual bool HasValue() const { return set_ != 0 && empty_ == 0; }
  /// A response element without text (<Name/>): the value is there, but empty.
  void SetEmptyFromResponse() {
    SetXMLText({});
    empty_ = 1;
  }

 protected:
  ~BasicPropertyType() = default;
  int set_ = 0;
  int empty_ = 0;
};

/// The value-state part of a value object held through one of its interfaces; null for an
/// object of another kind (or null). Every value and enum class answers it. The caller must
/// hold a reference to the object for as long as it uses the result. One virtual call: the
/// value classes answer a library-private identifier first in QueryInterface.
BasicPropertyType* AsBasicProperty(IUnknown* value);

}  // namespace kvfc1
