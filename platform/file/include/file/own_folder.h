// The two kinds of folder of the user's own that the rules for shared files rely on. Each asks
// of a folder's status, or of an open folder, whether anyone but the (effective) user could
// change what is in it.
#pragma once

#include <sys/stat.h>

namespace kvfile {

/// Nobody else may enter it: a folder of the user's own without any bit for its group or for
/// others. Sockets and lock files of the user's live in such folders.
bool NobodyElseMayEnter(const struct stat& folder);
bool NobodyElseMayEnter(int folder);

/// Nobody else may write it: a folder owned by the user or by root, without the write bit of its
/// group or of others (a sticky folder open to all is open: anyone may put a name in it). Files
/// that hold what others must not change are made only in such folders.
bool NobodyElseMayWrite(const struct stat& folder);
bool NobodyElseMayWrite(int folder);

}  // namespace kvfile
