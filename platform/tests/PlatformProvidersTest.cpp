// The core knows no provider: a bare Platform has no consoles, status-code protocol or HOB list;
// PlatformProviders::Install puts in what the options ask for, once.
#include "platform/providers/PlatformProviders.h"

#include <gtest/gtest.h>

#include "efi/Hob.h"
#include "protocols/SimpleTextOut.h"
#include "protocols/StatusCode.h"

namespace fwp {
namespace {

// The null registration makes this a search of the whole database, so it answers whether any
// handle carries the protocol.
bool Installed(Platform& p, const EFI_GUID& guid) {
  VOID* found = nullptr;
  return !EFI_ERROR(p.Protocols().LocateProtocol(&guid, nullptr, &found));
}

TEST(PlatformProvidersTest, TheCoreAloneHasNoneAndInstallPutsInWhatTheOptionsAskFor) {
  struct Case {
    PlatformOptions options;
    bool statusCodes;
    bool hobList;
  };
  // The first case leaves both options at their defaults, which ask for both items. Each later
  // case switches off one and expects the other to remain, so an option that affected its
  // neighbour would show.
  for (const Case& c : {Case{{}, true, true}, Case{{.statusCodeProtocol = false}, false, true},
                        Case{{.hobList = false}, true, false}}) {
    // Each case needs its own platform, since the checks before Install rely on nothing having
    // been put in yet.
    Platform platform(c.options);
    EXPECT_EQ(platform.SystemTable()->ConOut, nullptr);
    EXPECT_EQ(platform.SystemTable()->StdErr, nullptr);
    EXPECT_EQ(platform.PlatformImageHandle(), nullptr);
    EXPECT_FALSE(Installed(platform, EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID));
    EXPECT_EQ(platform.ConfigurationTable(EFI_HOB_LIST_GUID), nullptr);
    EXPECT_EQ(platform.Attached<PlatformProviders>(), nullptr);

    PlatformProviders& providers = PlatformProviders::Install(platform);
    // Compares addresses: a second Install must return the existing object, because a new one
    // would replace consoles that drivers may already hold.
    EXPECT_EQ(&PlatformProviders::Install(platform), &providers) << "installed once";
    EXPECT_EQ(&PlatformProviders::Of(platform), &providers);
    EXPECT_EQ(platform.SystemTable()->ConOut, providers.ConOut().Protocol());
    EXPECT_EQ(platform.SystemTable()->StdErr, providers.StdErr().Protocol());
    EXPECT_NE(platform.PlatformImageHandle(), nullptr);
    EXPECT_EQ(platform.SystemTable()->ConsoleOutHandle, platform.PlatformImageHandle());
    EXPECT_EQ(Installed(platform, EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID), c.statusCodes);
    EXPECT_EQ(platform.ConfigurationTable(EFI_HOB_LIST_GUID) != nullptr, c.hobList);

    // What a driver writes through the system table reaches the provider.
    std::u16string text = u"hello";
    // OutputString takes a non-const pointer to a null-terminated string, hence the local copy
    // instead of the literal.
    platform.SystemTable()->ConOut->OutputString(platform.SystemTable()->ConOut, text.data());
    EXPECT_EQ(providers.ConOut().Text(), u"hello");
    EXPECT_TRUE(providers.StdErr().Text().empty());
  }
}

}  // namespace
}  // namespace fwp
