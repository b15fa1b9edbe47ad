// What every reader of outside XML in the system shares: the parser library's set-up and the
// rule that nothing outside a document is ever read.
#pragma once

#include <xercesc/sax/InputSource.hpp>
#include <xercesc/util/XercesDefs.hpp>

namespace kvxml {

/// Initialises Xerces-C once for the process; false when that failed. It is never torn down,
/// since other modules of the process may use the library too.
bool EnsureXerces() noexcept;

/// The input source every entity resolver of the system returns: an empty text in place of
/// any external entity or DTD. The parser adopts it.
xercesc::InputSource* EmptyInputSource();

/// Entity expansions a document may make; kvXML and SOAP documents need none of their own.
inline constexpr XMLSize_t kEntityExpansionLimit = 100;

}  // namespace kvxml
