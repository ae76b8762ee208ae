/*
 * Checks that the library's global table pointers are filled from the system table, and that a
 * configuration table lookup picks the right entry. The fixture has already run LibInitialize and
 * cleared TheDxeServices, so a DXE services pointer seen here comes from the test's own call.
 */
#include "LibTest.h"

namespace fwp::testing {
namespace {

using EnvironmentTest = LibTest;

TEST_F(EnvironmentTest, StoresTheTablesOfTheSystemTable) {
  EXPECT_EQ(LibInitialize(nullptr, st()), EFI_SUCCESS);
  EXPECT_EQ(TheSystemTable, st());
  EXPECT_EQ(TheBootServices, bs());
  EXPECT_EQ(TheRuntimeServices, rt());
}

TEST_F(EnvironmentTest, FindsTheDxeServicesInTheConfigurationTable) {
  LibInitializeWithDxeServices(nullptr, st());
  EXPECT_EQ(TheDxeServices, platform().DxeServices());
}

class WithoutDxeServices : public LibTest {
 protected:
  WithoutDxeServices() : LibTest(PlatformOptions{.dxeServices = false}) {}
};

TEST_F(WithoutDxeServices, LeavesTheDxeServicesNull) {
  LibInitializeWithDxeServices(nullptr, st());
  EXPECT_EQ(TheSystemTable, st());
  EXPECT_EQ(TheDxeServices, nullptr);
}

TEST_F(EnvironmentTest, ConfigTableLookupReturnsTheFirstOfTwoEntriesWithOneGuid) {
  // The two GUIDs differ in the last byte alone. A comparison that stopped short of 16 bytes would
  // accept the entry for other, which comes first, and return &second.
  const EFI_GUID guid = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
  const EFI_GUID other = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 9}};
  int first = 0, second = 0;
  // The boot service keeps one entry per GUID, so build a table with a duplicate by hand.
  EFI_CONFIGURATION_TABLE entries[] = {{other, &second}, {guid, &first}, {guid, &second}};
  st()->ConfigurationTable = entries;
  st()->NumberOfTableEntries = 3;
  VOID* found = reinterpret_cast<VOID*>(1);
  EXPECT_EQ(ConfigTableLookup(&guid, &found), EFI_SUCCESS);
  EXPECT_EQ(found, &first);

  const EFI_GUID absent = {0x99, 0, 0, {}};
  // Starting from a non-null value proves that a failed lookup writes null itself.
  found = reinterpret_cast<VOID*>(1);
  EXPECT_EQ(ConfigTableLookup(&absent, &found), EFI_NOT_FOUND);
  EXPECT_EQ(found, nullptr);
  platform().InstallConfigurationTable(&absent, &first);  // restores the platform's own array
}

}  // namespace
}  // namespace fwp::testing
