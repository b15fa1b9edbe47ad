/*
 * Runs the parser library's set-up at most once and builds empty input sources for entity
 * resolvers.
 */
#include "xml/xerces.h"

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/util/PlatformUtils.hpp>

#include <mutex>

namespace kvxml {

bool EnsureXerces() noexcept {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    try {
      xercesc::XMLPlatformUtils::Initialize();
      ok = true;
    } catch (...) {
      // Catching here lets call_once complete, so a failed set-up is never retried and later calls
      // return false too.
      ok = false;
    }
  });
  return ok;
}

xercesc::InputSource* EmptyInputSource() {
  static const XMLByte kNothing[1] = {0};
  return new xercesc::MemBufInputSource(kNothing, 0, "nothing", false);
}

}  // namespace kvxml
