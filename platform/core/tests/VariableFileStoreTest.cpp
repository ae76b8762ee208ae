// Saving the variables file: replaced whole or not at all, and a failure is reported.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/core/Variables.h"

namespace fwp {
namespace {

namespace fs = std::filesystem;

const EFI_GUID kVendor = {0x5B1B31A1, 0x9562, 0x11D2, {0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

TEST(VariableFileStore, AFailedSaveIsReportedAndLeavesNothingBehind) {
  // The process id keeps test processes that run at the same time out of each other's directories;
  // remove_all clears what an earlier run with the same id left.
  const fs::path dir = fs::path(::testing::TempDir()) / ("vars-save-" + std::to_string(getpid()));
  fs::remove_all(dir);
  // A regular file cannot be renamed over a directory, so the replacing step fails for root too,
  // which a write-protected directory would not ensure.
  fs::create_directories(dir / "v.json" / "occupied");  // a directory where the file should be
  VariableStore store;
  store.Put(u"Lang", kVendor, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, {'e', 'n', 'g'});
  std::string error;
  EXPECT_FALSE(store.SaveFile((dir / "v.json").string(), &error));
  EXPECT_NE(error.find("v.json: cannot replace"), std::string::npos) << error;
  EXPECT_NE(error.find("not saved"), std::string::npos) << error;
  size_t entries = 0;
  // The blocking directory itself counts 0, so one leftover beside it gives 1 and fails the check.
  for (auto& e : fs::directory_iterator(dir)) entries += e.path().filename() == "v.json" ? 0 : 1;
  EXPECT_EQ(entries, 0u) << "the temporary file is removed";
  fs::remove_all(dir);
}

TEST(VariableFileStore, ASaveReplacesTheFileAndKeepsItsPermissions) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("vars-perm-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path file = dir / "v.json";
  std::ofstream(file) << "[]\n";
  // Owner-only access (0600) differs from the 0644 a new file gets under the common umask 022, so
  // a replacement made with default permissions would show in the comparison below.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  VariableStore store;
  // Only non-volatile variables go to the file; without that attribute the reload below would find
  // nothing.
  store.Put(u"Lang", kVendor, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, {'e', 'n', 'g'});
  std::string error;
  ASSERT_TRUE(store.SaveFile(file.string(), &error)) << error;
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // Reading into a second, empty store shows that the bytes came from the file and not from
  // memory.
  VariableStore back;
  ASSERT_TRUE(back.LoadFile(file.string(), &error)) << error;
  ASSERT_TRUE(back.Find(u"Lang", kVendor).has_value());
  EXPECT_EQ(back.Find(u"Lang", kVendor)->data, (std::vector<uint8_t>{'e', 'n', 'g'}));
  fs::remove_all(dir);
}

TEST(VariableFileStore, ARefusedFileChangesNothingInTheStore) {
  const fs::path file = fs::path(::testing::TempDir()) / ("vars-refused-" + std::to_string(getpid()) + ".json");
  // Entry A is valid and B is not, since 256 does not fit a byte. If entries were stored as they
  // were read, A would already be in the store when B is refused.
  std::ofstream(file) << R"([{"name": "A", "guid": "5B1B31A1-9562-11D2-8E3F-00A0C969723B", "attributes": 3, "data": "01"},
                             {"name": "B", "guid": "5B1B31A1-9562-11D2-8E3F-00A0C969723B", "attributes": 3, "data": [256]}])";
  VariableStore store;
  std::string error;
  EXPECT_FALSE(store.LoadFile(file.string(), &error));
  EXPECT_TRUE(store.All().empty()) << "the good first entry is not taken alone";
  fs::remove(file);
}

// A number too large for any type (the parser throws out_of_range, not parse_error) is refused
// like any text that is not JSON, with one line, and the store keeps what it had.
TEST(VariableFileStore, ANumberNoTypeHoldsIsRefusedWithOneLine) {
  const fs::path file = fs::path(::testing::TempDir()) / ("vars-overflow-" + std::to_string(getpid()) + ".json");
  // Valid as JSON grammar, but the exponent is far beyond the largest double, about 1.8e308.
  std::ofstream(file) << "44e444444444444447";
  VariableStore store;
  store.Put(u"Lang", kVendor, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, {'e', 'n', 'g'});
  std::string error;
  EXPECT_FALSE(store.LoadFile(file.string(), &error));
  EXPECT_NE(error.find(file.string() + ": not JSON: "), std::string::npos) << error;
  EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  ASSERT_EQ(store.All().size(), 1u);
  EXPECT_EQ(store.Find(u"Lang", kVendor)->data, (std::vector<uint8_t>{'e', 'n', 'g'}));
  fs::remove(file);
}

}  // namespace
}  // namespace fwp
