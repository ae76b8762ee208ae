/*
 * Replaces a file by writing a temporary one and renaming it into place, and can tell beforehand
 * why a path could not be written. The temporary file passes through create, permissions, write,
 * flush, close and rename in that order; up to the rename the old file is untouched.
 */
#include "platform/core/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace fwp {

bool WriteFileAtomically(const std::string& path, const std::string& contents, std::string* error) {
  std::error_code ec;
  std::filesystem::path target = path;
  // Renaming onto a link would replace the link itself, so the path is resolved to the file it
  // names first.
  if (std::filesystem::is_symlink(target, ec)) target = std::filesystem::weakly_canonical(target, ec);
  // Placed beside the target because rename cannot cross file systems; the process id keeps two
  // writers from sharing a name.
  const std::string temporary = target.string() + ".tmp." + std::to_string(::getpid());
  auto fail = [&](const char* what) {
    *error = path + ": " + what + " (" + std::strerror(errno) + ")";
    ::unlink(temporary.c_str());
    return false;
  };
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = path + ": cannot create " + temporary + " (" + std::strerror(errno) + ")";
    return false;
  }
  struct stat old;
  // The mask keeps the permission bits and drops the file type. With no old file, the mode given
  // to open stands.
  if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) ::fchmod(fd, old.st_mode & 07777);
  size_t done = 0;
  while (done < contents.size()) {
    // write may take fewer bytes than asked, so the loop carries on from what was done; a call
    // interrupted by a signal is simply repeated.
    ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return fail("cannot write");
    }
    done += static_cast<size_t>(n);
  }
  // The data must be on disk before the rename, or a crash could leave the new name on an
  // incomplete file.
  if (::fsync(fd) != 0) {
    ::close(fd);
    return fail("cannot write");
  }
  if (::close(fd) != 0) return fail("cannot write");
  if (::rename(temporary.c_str(), target.c_str()) != 0) return fail("cannot replace");
  return true;
}

std::string WhyNotWritable(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return "is a directory";
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  // A bare file name has no parent part and means the current directory.
  if (parent.empty()) parent = ".";
  if (!std::filesystem::exists(parent, ec)) return "its directory " + parent.string() + " does not exist";
  if (!std::filesystem::is_directory(parent, ec)) return parent.string() + " is not a directory";
  // The directory's permission is what counts, since creating and renaming change its entries and
  // not the old file.
  if (::access(parent.c_str(), W_OK) != 0) return "its directory " + parent.string() + " is not writable";
  return {};
}

}  // namespace fwp
