// The platform's standard providers: the console output and the error console, the status-code
// protocol that records every report, and the HOB list the earlier boot phase leaves. The test
// fixture and the whole-system boot install them over the core, which knows none of them.
#pragma once

#include "platform/core/Platform.h"
#include "platform/providers/HobList.h"
#include "platform/providers/StatusCodeSink.h"
#include "platform/providers/TextConsole.h"

namespace fwp {

class PlatformProviders {
 public:
  // Installs the providers the platform's options ask for, once: a later call returns the same
  // providers.
  static PlatformProviders& Install(Platform& platform);
  // The providers installed on `platform`; aborts with a message when there are none.
  static PlatformProviders& Of(Platform& platform);

  explicit PlatformProviders(Platform& platform);
  PlatformProviders(const PlatformProviders&) = delete;
  PlatformProviders& operator=(const PlatformProviders&) = delete;

  TextConsole& ConOut() { return conOut_; }
  TextConsole& StdErr() { return stdErr_; }
  StatusCodeSink& StatusCodes() { return statusCodes_; }
  HobList& Hobs() { return hobs_; }

 private:
  TextConsole conOut_;
  TextConsole stdErr_;
  StatusCodeSink statusCodes_;
  HobList hobs_;
};

}  // namespace fwp
