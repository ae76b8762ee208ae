// A platform per test with the library's environment pointed at it.
#pragma once

#include "lib/DriverModelLib.h"
#include "platform/testing/FwTest.h"

namespace fwp::testing {

class LibTest : public PlatformTest {
 protected:
  explicit LibTest(PlatformOptions options = {}) : PlatformTest(options) {
    LibInitialize(nullptr, st());
    TheDxeServices = nullptr;
    StatusCodeInterface = nullptr;
  }
};

}  // namespace fwp::testing
