// Exit statuses of fwsim, for people and for scripts that gate on a boot. Where several apply,
// the first in this list wins: a mistake (nothing booted), an output not written, a reset, an
// image failure, an unclaimed access.
#pragma once

namespace fwsim {

inline constexpr int kExitOk = 0;           // every image that ran returned its expected status
inline constexpr int kExitImageFailed = 1;  // an image returned an error status
inline constexpr int kExitUsage = 2;        // a mistake in the command line or an input file; nothing booted
inline constexpr int kExitReset = 3;        // the machine was reset during the boot (watchdog expiry, ResetSystem)
inline constexpr int kExitUnclaimed = 4;    // a memory access reached an address nothing claims
inline constexpr int kExitOutput = 5;       // a file asked for (report, variables, dump, PNG) was not written

inline constexpr const char* kExitCodesHelp =
    "Exit status:\n"
    "  0  every image that ran returned its expected status, nothing unexpected happened\n"
    "  1  an image returned an error status\n"
    "  2  a mistake in the command line or in an input file; nothing booted\n"
    "  3  the machine was reset during the boot (watchdog expiry, ResetSystem)\n"
    "  4  a memory access reached a physical address nothing claims (see the machine section)\n"
    "  5  a file asked for (--report, --variables, a dump, a PNG) could not be written\n"
    "  Where several apply, the first of 2, 5, 3, 1, 4 is returned.\n";

}  // namespace fwsim
