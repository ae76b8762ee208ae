/*
 * Creates the platform's consoles, status-code sink and HOB list as one object attached to the
 * platform, and connects them to it as its options ask. Install has to run before Of, which
 * StatusCodeSink also uses to find its sink.
 */
#include "platform/providers/PlatformProviders.h"

#include <cstdio>
#include <cstdlib>

#include "protocols/SimpleTextOut.h"

namespace fwp {

PlatformProviders::PlatformProviders(Platform& platform)
    : conOut_(platform.Options().echoConsoles ? stdout : nullptr),
      stdErr_(platform.Options().echoConsoles ? stderr : nullptr),
      hobs_(platform) {}

PlatformProviders& PlatformProviders::Install(Platform& platform) {
  if (auto* installed = platform.Attached<PlatformProviders>()) return *installed;
  // Attached before anything is published, because the protocol pointers handed out below lead
  // into this object and have to stay valid after Install returns.
  PlatformProviders& p = platform.Attach(std::make_unique<PlatformProviders>(platform));
  // The platform's own image handle carries the console output: the agent and owner of what
  // the platform makes.
  platform.InstallOnPlatformImage(&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, p.conOut_.Protocol());
  platform.SetConsoles(p.conOut_.Protocol(), platform.PlatformImageHandle(), p.stdErr_.Protocol(),
                       platform.PlatformImageHandle());
  if (platform.Options().statusCodeProtocol) {
    // A null handle asks for a new one. With the option off the sink still exists but its protocol
    // is not installed here.
    EFI_HANDLE h = nullptr;
    platform.Protocols().Install(&h, &EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID, p.statusCodes_.Protocol());
  }
  if (platform.Options().hobList) {
    p.hobs_.AddDefaultMemory();
    p.hobs_.Publish();
  }
  return p;
}

PlatformProviders& PlatformProviders::Of(Platform& platform) {
  auto* installed = platform.Attached<PlatformProviders>();
  if (installed == nullptr) {
    std::fprintf(stderr, "fw platform: the platform's providers were not installed\n");
    std::abort();
  }
  return *installed;
}

}  // namespace fwp
