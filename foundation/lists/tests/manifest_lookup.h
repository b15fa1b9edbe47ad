// Look-ups in the manifest of the generated classes, for the tests that walk it.
#pragma once

#include <string_view>

#include "kvfc1_manifest.h"

namespace kvfc1_lists_test {

/// The entry of the class or list named `name` ("CInvoiceAdd"), null when there is none.
inline const kvfc1::manifest::Entry* EntryNamed(std::string_view name) {
  for (const kvfc1::manifest::Entry& e : kvfc1::manifest::Entries())
    if (name == e.name) return &e;
  return nullptr;
}

/// The entry whose interface is `interface_name` ("IInvoiceAdd"), null when there is none.
inline const kvfc1::manifest::Entry* EntryOfInterface(std::string_view interface_name) {
  for (const kvfc1::manifest::Entry& e : kvfc1::manifest::Entries())
    if (interface_name == e.interface_name) return &e;
  return nullptr;
}

}  // namespace kvfc1_lists_test
