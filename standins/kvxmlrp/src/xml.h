// A small XML tree read with Xerces-C, set up so that a document can never make the parser
// load anything: no external DTD or entity is fetched, declarations in an internal subset
// are refused, entity expansion is limited. Texts are UTF-8.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kvxmlrp {

struct XmlError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct XmlElement {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;  // document order
  std::vector<XmlElement> children;
  std::string text;  // all character data directly inside, concatenated

  const std::string* Attribute(std::string_view attribute) const;
  /// The first child of that name, or null.
  const XmlElement* Child(std::string_view child) const;
  /// True when the character data directly inside holds more than white space.
  bool HasText() const;
};

/// What a document may carry before its root element. (A bare "<!DOCTYPE name>", which
/// neither names a DTD nor declares anything, goes unreported by the parser and is harmless.)
enum class Doctype {
  kRefuse,         // company files: no DOCTYPE at all
  kExternalOnly,   // request documents: a DOCTYPE naming an external DTD (never loaded), no internal subset
};

struct XmlDocument {
  XmlElement root;
  bool has_doctype = false;
  std::string doctype_name, public_id, system_id;
  struct Instruction {
    std::string target, data;
    bool before_root;  // in the prolog, before the root element starts
  };
  /// Every processing instruction of the document, in document order.
  std::vector<Instruction> instructions;
};

/// Elements nested deeper than this make the document unreadable.
inline constexpr std::size_t kMaxXmlDepth = 64;

/// A document held as UTF-16 text (a BSTR): read as UTF-16 whatever its declaration says.
XmlDocument ParseXmlUtf16(std::u16string_view text, Doctype doctype);
/// A document held as bytes (a file): the declaration names the encoding, UTF-8 by default.
XmlDocument ParseXmlBytes(std::string_view bytes, Doctype doctype);

/// Appends `utf8` escaped for element content (attribute = false) or a double-quoted
/// attribute value. The five markup characters become entities; with `ascii_only` every
/// non-ASCII character becomes a decimal character reference, so the text reads the same
/// whatever encoding a reader assumes. Characters XML cannot carry are dropped.
void AppendEscaped(std::string_view utf8, bool attribute, bool ascii_only, std::string& out);

}  // namespace kvxmlrp
