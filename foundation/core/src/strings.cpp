#include "kvfc1/strings.h"

#include <array>
#include <string>

#include "kvfc1/errors.h"
#include "text/utf.h"

namespace kvfc1 {
namespace {

constexpr kvcom::StringEntry kEntries[] = {
    {IDS_INTERNAL_PARSE, u"An internal error occured."},
    {IDS_NO_SESSION, u"BeginSession method has not been called or it did not succeed."},
    {IDS_REQUIRED_MISSING, u"%s: required field is missing\r\n"},
    {IDS_REQUIRED_LIST_EMPTY, u"%sList: required list is empty\r\n"},
    {IDS_LIST_BLOCK, u"%sList:\r\n%s%s%sList\r\n"},
    {IDS_END_OF, u"End of "},
    {IDS_INTERNAL_PARSE2, u"An internal error occured."},
    {IDS_OUT_OF_MEMORY, u"Out of memory"},
    {IDS_INTERNAL, u"An internal error occured."},
    {IDS_ELEMENT, u"element(%d) - %s"},
    {IDS_LIST_EMPTY, u"List is empty \r\n"},
    {IDS_ENUM_RANGE, u"Enum value is out of range."},
    {IDS_REQUIRED_EMPTY, u"Required object is empty\r\n"},
    {IDS_OR_MULTIPLE, u"OR object has multiple values\r\n"},
    {IDS_NO_ONERROR, u"Missing 'onError' attribute. \r\n"},
    {IDS_CANNOT_CREATE, u"Cannot create KVXMLRP COM component. "},
    {IDS_OLD_PROCESSOR,
     u"You have an old kvXMLRP.dll file on your computer. Please install a newer Kelvara SDK package."},
    {IDS_UNSUPPORTED_VERSION, u"Unsupported kvXML version."},
    {IDS_NOT_IN_VERSION, u"This request is not supported in the specified kvXML version."},
};
constexpr kvcom::StringTable kTable{kEntries, std::size(kEntries)};

// Texts are kept to this many characters, as the fixed text buffers of the design allow.
constexpr std::size_t kMaxTextChars = 198;

// All texts converted at once on first use; the initialisation of a function-local static is
// thread-safe, so no caller ever sees a half-filled cache.
struct Utf8Texts {
  std::array<std::string, std::size(kEntries)> texts;
  Utf8Texts() {
    for (std::size_t i = 0; i < std::size(kEntries); ++i)
      texts[i] = kvtext::Utf16ToUtf8(kvtext::TruncateUtf16(kEntries[i].text, kMaxTextChars));
  }
};

}  // namespace

const kvcom::StringTable& LibraryStrings() noexcept { return kTable; }

std::string_view LoadText(int id) noexcept {
  if (id <= 0) return {};
  try {
    static const Utf8Texts cache;
    for (std::size_t i = 0; i < std::size(kEntries); ++i)
      if (kEntries[i].id == static_cast<UINT>(id)) return cache.texts[i];
  } catch (...) {
    // Out of memory while filling the cache: the text cannot be loaded.
  }
  return {};
}

}  // namespace kvfc1
