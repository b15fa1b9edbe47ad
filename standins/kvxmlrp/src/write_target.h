// The file that a change of a named file goes to.
#pragma once

#include <optional>
#include <string>

namespace kvxmlrp {

/// `path`, or where the links at its end lead (a link to a missing file gives the path of the
/// file it would make): the file that is locked and replaced in its own folder, so that a change
/// made through a link reaches the file instead of replacing the link. Nothing, with errno set,
/// when that cannot be told: ELOOP for links that lead on without end, EACCES for a link the
/// system would not follow (another user's, in a sticky folder that everyone may write), or why
/// a link cannot be read.
std::optional<std::string> WriteTarget(const std::string& path);

}  // namespace kvxmlrp
