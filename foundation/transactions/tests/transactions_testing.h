// Helpers that the transaction families' tests share, on top of the list tests' helpers.
#pragma once

#include <string_view>

#include "lists_testing.h"

namespace kvfc1_transactions_test {

/// Names a reference by its full name.
inline void SetRef(IKVBaseRef* ref, std::u16string_view name) {
  kvfc1_lists_test::SetText(kvfc1_lists_test::Get(ref, &IKVBaseRef::get_FullName).Get(), name);
}

/// What a choice's ortype reports (-2 when it fails).
template <class E, class I>
E OrTypeOf(I* choice) {
  E which = static_cast<E>(-2);
  EXPECT_EQ(choice->get_ortype(&which), S_OK);
  return which;
}

}  // namespace kvfc1_transactions_test
