#pragma once
// Whether only root could have put a file where it is: the file, and every
// directory from its parent up to "/", owned by root, writable by no group or
// other user, and none of them a symbolic link. This is what stands in for a
// sealed signature wherever the helper trusts code it did not ship itself.

#include <string>

namespace vesk {

// One path element: a regular file (or a directory when `directory`), not a
// symbolic link, owned by root and writable by no group or other user.
bool isRootOwnedElement(const std::string& path, bool directory);

// Every directory from `directory` (absolute) up to and including "/" passes
// `isRootOwnedElement`.
bool isRootOwnedUpToRoot(const std::string& directory);

// An absolute path to a regular file that passes `isRootOwnedElement`, under
// directories that pass `isRootOwnedUpToRoot`; "." and ".." elements refused.
bool isRootSealedFile(const std::string& path);

}  // namespace vesk
