/*
 * Cuts application keys to the fixed key width and limits credential text by its byte count.
 */
#include "kvrlaclient/application.h"

#include "kvrlaclient/utilities.h"

namespace kvrlaclient {

std::string FitKey(std::string_view key) { return CutUtf8(key, kKeyWidth); }

bool CredentialFits(std::string_view text) { return text.size() <= kMaxCredentialBytes; }

}  // namespace kvrlaclient
