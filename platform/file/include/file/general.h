// Helpers every user of platform/file needs: the system's error text, and the parts of a path.
#pragma once

#include <string>

namespace kvfile {

/// The system's text for an error number, the same whatever the process locale.
std::string ErrorText(int error);

/// Closes `fd` with a cancellation of the calling thread held off: close is a cancellation
/// point, and one acted on there could leave the descriptor open, or end the program from a
/// destructor, which may not unwind.
void CloseWithoutCancellation(int fd);

/// The folder part of `path` ("." when it has none) and its last name.
std::string FolderOf(const std::string& path);
std::string NameOf(const std::string& path);

}  // namespace kvfile
