// Helpers every user of platform/file needs: the system's error text, and the parts of a path.
#pragma once

#include <string>

namespace kvfile {

/// The system's text for an error number, the same whatever the process locale.
std::string ErrorText(int error);

/// The folder part of `path` ("." when it has none) and its last name.
std::string FolderOf(const std::string& path);
std::string NameOf(const std::string& path);

}  // namespace kvfile
