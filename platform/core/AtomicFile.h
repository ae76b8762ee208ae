// Replacing a user's file safely: the new contents go to a temporary file beside it, which is
// then renamed over the old one, so an interrupted write leaves the previous file whole.
#pragma once

#include <string>

namespace fwp {

// A symbolic link at `path` is followed, so that the file it names is replaced; an existing
// file's permissions are kept. False with "path: what failed (reason)" in *error.
bool WriteFileAtomically(const std::string& path, const std::string& contents, std::string* error);

// Why `path` cannot be created or replaced (its directory is missing, is not a directory, or is
// not writable; the path is a directory), or empty when it can be.
std::string WhyNotWritable(const std::string& path);

}  // namespace fwp
