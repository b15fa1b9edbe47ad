// The tag dictionary: every kvXML element and attribute name as a small integer, the tag id.
//
// A name's tag id is its position in TagDefs, which is sorted by byte value; kvfc1::tag::<Name>
// is the compile-time constant of each (generated from foundation/core/tags.txt by tools/kvgen).
// Tag ids never leave the library: no document and no interface carries them.
#pragma once

#include <string>
#include <string_view>

#include "kvfc1/tag_ids.h"

namespace kvfc1 {

/// The names in ascending byte order, then the end marker "LastTagEntry" (outside the order).
extern const char* const TagDefs[kTagCount + 1];

namespace detail {
/// TagDefs without the end marker, with lengths, for look-ups that compare without strlen.
extern const std::string_view kTagNames[kTagCount];
}  // namespace detail

/// For 0 <= tag < kTagCount: copies the name into `name` and returns true; otherwise leaves
/// `name` as it was and returns false.
bool GetTagName(int tag, std::string& name);

/// The tag id of `name` (bytes, case counts), or -1 when it is no name of the vocabulary (the
/// empty text and the end marker included). A hash look-up; allocates nothing.
int FindTagId(std::string_view name) noexcept;
/// The same for a name as the XML parser delivers it (UTF-16).
int FindTagId(std::u16string_view name) noexcept;

/// The name of `tag` without a copy; "" when the tag has no name.
std::string_view TagName(int tag) noexcept;
/// The name of `tag` as a NUL-terminated text; null when the tag has no name.
const char* TagNameCStr(int tag) noexcept;

}  // namespace kvfc1
