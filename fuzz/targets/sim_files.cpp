// The simulator's users' files, read by its own loaders: a variable store file
// (VariableStore::LoadFile) and a machine file (Settings::LoadFile, then the catalog checks every
// boot makes: UnknownKey, Problem of each key, InForce). A store file that loads must save and
// load back to the same variables; a refused one leaves the store as it was. The bytes reach the
// loaders as a file (an in-memory one, named by its /proc path).
//
// Input: a selector byte (bit 0: the machine file), then the file's bytes.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/FuzzHarness.h"
#include "platform/board/Settings.h"
#include "platform/core/Variables.h"

namespace {
using fwfuzz::Finding;

// An in-memory file holding `bytes`, closed when it goes.
struct MemoryFile {
  explicit MemoryFile(const uint8_t* bytes, size_t size) : fd(memfd_create("fuzz-file", 0)) {
    if (fd < 0) Finding("memfd_create failed");
    for (size_t done = 0; done < size;) {
      ssize_t n = write(fd, bytes + done, size - done);
      if (n <= 0) Finding("cannot write the in-memory file");
      done += static_cast<size_t>(n);
    }
    path = "/proc/self/fd/" + std::to_string(fd);
  }
  ~MemoryFile() { close(fd); }
  int fd;
  std::string path;
};

bool SameVariables(const fwp::VariableStore& a, const fwp::VariableStore& b) {
  auto x = a.All(), y = b.All();
  if (x.size() != y.size()) return false;
  for (size_t i = 0; i < x.size(); ++i) {
    if (x[i].name != y[i].name || std::memcmp(&x[i].guid, &y[i].guid, sizeof(EFI_GUID)) != 0 ||
        x[i].attributes != y[i].attributes || x[i].data != y[i].data) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  MemoryFile file(data + 1, size - 1);
  std::string error;
  if ((data[0] & 1) != 0) {
    fwp::Settings settings;
    if (!settings.LoadFile(file.path, &error)) {
      if (error.empty()) Finding("a refused machine file without a reason");
      return 0;
    }
    settings.UnknownKey();
    for (const auto& [key, value] : settings.All()) settings.Problem(key);
    settings.InForce();
    return 0;
  }
  fwp::VariableStore store;
  const EFI_GUID guid = {0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
  store.Put(u"Before", guid, 7, {1, 2, 3});
  fwp::VariableStore before;
  before.Put(u"Before", guid, 7, {1, 2, 3});
  if (!store.LoadFile(file.path, &error)) {
    if (error.empty()) Finding("a refused variable file without a reason");
    if (!SameVariables(store, before)) Finding("a refused variable file changed the store");
    return 0;
  }
  // What loaded saves and loads back the same.
  char saved[] = "/tmp/fw-fuzz-variables-XXXXXX";
  int fd = mkstemp(saved);
  if (fd < 0) Finding("mkstemp failed");
  close(fd);
  if (!store.SaveFile(saved, &error)) Finding("a loaded store cannot be saved: " + error);
  fwp::VariableStore again;
  if (!again.LoadFile(saved, &error)) Finding("a saved store does not load: " + error);
  std::remove(saved);
  if (!SameVariables(store, again)) Finding("a store saved and loaded back differs");
  return 0;
}
