// fw_bench: every figure beside its reference, measured in one run. MemoryCopy against the C
// library's memcpy/memmove (host build and firmware code generation), the instructions of the
// boot and of each entry point against the floor (one memset of the glyph store's size), and
// image sizes against their budgets, and text through the consoles against a 115,200-baud line. A table by default, JSON with --json.
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "BootCost.h"
#include "ConsoleBench.h"
#include "CopyBench.h"
#include "ImageSizes.h"
#include "InstructionCount.h"

namespace {

constexpr double kHiiEntryGoal = 1.5;  // HII database entry point, in floors
constexpr double kWholeBootGoal = 2.0;  // whole boot, in floors
// Passed by CountBoot to the copy it starts under callgrind; main accepts it just as the sole
// argument, and Usage does not list it.
constexpr const char* kCountChild = "--count-boot-child";

// Defaults for a full run; --smoke lowers both amounts of work, and an empty images falls back to
// FW_FIRMWARE_IMAGE_DIR in main.
struct Options {
  bool json = false;
  int rounds = 15;
  int consoleMilliseconds = 300;
  std::string images;
};

void Usage(const char* program) {
  std::fprintf(stderr, "usage: %s [--json] [--smoke] [--images DIR]\n", program);
}

// The boot's instruction counts: the hardware counter in this process, or this program again
// under callgrind.
bench::BootCost CountBoot(const char* self, std::string* error) {
  // Declared before the counter, which writes into it through a pointer and so must be destroyed
  // first.
  std::vector<bench::Stretch> stretches;
  if (auto counter = bench::OpenHardwareCounter(&stretches)) {
    bench::MeasureBoot(*counter);
    return bench::SummarizeBoot(stretches, "CPU instruction counter (perf_event_open), user mode");
  }
  // The child repeats the boot from the start; if it fails, error is set and the stretches come
  // back empty, which PrintBoot and Json report.
  stretches = bench::RunUnderCallgrind({self, kCountChild}, error);
  return bench::SummarizeBoot(stretches, "callgrind (valgrind): the machine offers no instruction counter");
}

std::string Ratio(double r) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", r);
  return text;
}

std::string Goal(double value, double goal, bool atMost) {
  if (goal == 0) return "";
  const bool met = atMost ? value <= goal : value >= goal;
  return std::string(atMost ? "<= " : ">= ") + Ratio(goal) + (met ? "  met" : "  MISSED");
}

// Shifts drop the remainder, so 1536 bytes print as 1 KiB; whole multiples of a unit come out
// exact.
std::string Size(size_t bytes) {
  char text[32];
  if (bytes >= (1u << 20)) {
    std::snprintf(text, sizeof text, "%zu MiB", bytes >> 20);
  } else if (bytes >= 1024) {
    std::snprintf(text, sizeof text, "%zu KiB", bytes >> 10);
  } else {
    std::snprintf(text, sizeof text, "%zu B", bytes);
  }
  return text;
}

void PrintCopies(const std::vector<bench::CopyCase>& cases) {
  std::printf("MemoryCopy against the C library, timed side by side (speed as a multiple of the library's:\n"
              "library time / MemoryCopy time; host = host build, firmware = lib compiled with the firmware\n"
              "build's clang flags for 32-bit Linux; misaligned = source +1, destination +3)\n\n");
  std::printf("%-28s %-5s %-8s %-10s %-8s %10s %6s %9s  %s\n", "case", "shift", "bytes", "alignment", "library",
              "lib ns", "host", "firmware", "goal (firmware)");
  // The goal is a lower bound here (atMost false), since these ratios grow with speed: a library
  // time of 80 ns against 100 ns gives 0.80.
  for (const auto& c : cases) {
    std::printf("%-28s %-5s %-8s %-10s %-8s %10.1f %6s %9s  %s\n", c.kind.c_str(), c.shift.c_str(),
                Size(c.bytes).c_str(), c.aligned ? "aligned" : "misaligned", c.reference.c_str(), c.referenceNs,
                Ratio(c.host).c_str(), Ratio(c.firmware).c_str(), Goal(c.firmware, c.goal, false).c_str());
  }
  std::printf("\n");
}

void PrintBoot(const bench::BootCost& boot, const std::string& error) {
  // Leaves before any division by the floor. An empty error with a floor of 0 is the case where
  // counting worked but the boot showed no glyph store.
  if (!error.empty() || boot.floor == 0) {
    std::printf("Instructions of the boot: not measured (%s)\n\n",
                error.empty() ? "no glyph store in the boot" : error.c_str());
    return;
  }
  std::printf("Instructions of the boot against the floor (one memset of the glyph store's %zu bytes);\n"
              "outside the entry points: the simulated platform and board, image loading, connecting\n"
              "controllers (driver binding Start), late-boot steps\n",
              boot.storeBytes);
  std::printf("counted by: %s\n\n", boot.counter.c_str());
  const double floor = static_cast<double>(boot.floor);
  std::printf("%-28s %14s %9s  %s\n", "stretch", "instructions", "floors", "goal");
  std::printf("%-28s %14llu %9s\n", "floor (memset)", static_cast<unsigned long long>(boot.floor), "1.00");
  uint64_t entries = 0;
  for (const auto& e : boot.entries) {
    entries += e.instructions;
    const double floors = static_cast<double>(e.instructions) / floor;
    // Just the HiiDatabaseService row carries a goal of its own; the others count toward the
    // whole-boot goal below.
    std::printf("%-28s %14llu %9s  %s\n", ("entry " + e.label).c_str(), static_cast<unsigned long long>(e.instructions),
                Ratio(floors).c_str(), e.label == "HiiDatabaseService" ? Goal(floors, kHiiEntryGoal, true).c_str() : "");
  }
  std::printf("%-28s %14llu %9s\n", "all entry points", static_cast<unsigned long long>(entries),
              Ratio(static_cast<double>(entries) / floor).c_str());
  // What the whole boot counted beyond the entry points. Both figures are unsigned, so the entries
  // must be part of the whole or the difference wraps. With 1,000,000 in all, 600,000 in entries
  // and a floor of 500,000, the rows read 1.20, 0.80 and 2.00 floors.
  const uint64_t outside = boot.wholeBoot - entries;
  std::printf("%-28s %14llu %9s\n", "outside the entry points", static_cast<unsigned long long>(outside),
              Ratio(static_cast<double>(outside) / floor).c_str());
  const double whole = static_cast<double>(boot.wholeBoot) / floor;
  std::printf("%-28s %14llu %9s  %s\n\n", "whole boot", static_cast<unsigned long long>(boot.wholeBoot),
              Ratio(whole).c_str(), Goal(whole, kWholeBootGoal, true).c_str());
}

void PrintConsoles(const std::vector<bench::ConsoleRate>& rates) {
  std::printf("Text through each console's OutputString after the boot (lines of 78 characters and CR LF),\n"
              "as a multiple of a 115,200-baud line (%.0f characters a second)\n\n",
              bench::kLineCharactersPerSecond);
  std::printf("%-16s %-28s %16s %10s\n", "driver", "into", "characters/s", "of a line");
  for (const auto& r : rates) {
    // Any driver other than SerialTerminal is labelled as writing to the VGA text buffer, so a new
    // kind of console needs a case here.
    const char* into = r.driver == "SerialTerminal" ? "the UART model (COM1)" : "the VGA text buffer";
    if (!r.found) {
      std::printf("%-16s %-28s %16s\n", r.driver.c_str(), into, "no text output");
      continue;
    }
    std::printf("%-16s %-28s %16.0f %9.1fx\n", r.driver.c_str(), into, r.charactersPerSecond,
                r.charactersPerSecond / bench::kLineCharactersPerSecond);
    // The second row appears just for a console with a wire figure; its driver column stays blank
    // to tie it to the row above.
    if (r.wireBytesPerSecond > 0) {
      std::printf("%-16s %-28s %16.0f %9.1fx\n", "", "  bytes on the line", r.wireBytesPerSecond,
                  r.wireBytesPerSecond / bench::kLineCharactersPerSecond);
    }
  }
  std::printf("\n");
}

void PrintSizes(const std::vector<bench::ImageSize>& sizes, const std::string& directory) {
  std::printf("Image sizes against their budgets (%s)\n\n", directory.c_str());
  std::printf("%-24s %10s %10s  %s\n", "image", "bytes", "budget", "");
  uint64_t total = 0;
  for (const auto& s : sizes) {
    // Images that are not built carry 0 bytes from ReadImageSizes, so the total covers those
    // present.
    total += s.bytes;
    if (!s.built) {
      std::printf("%-24s %10s %10llu\n", s.name.c_str(), "not built", static_cast<unsigned long long>(s.budget));
      continue;
    }
    std::printf("%-24s %10llu %10llu  %s\n", s.name.c_str(), static_cast<unsigned long long>(s.bytes),
                static_cast<unsigned long long>(s.budget), s.bytes <= s.budget ? "within" : "OVER");
  }
  std::printf("%-24s %10llu %10llu  %s\n\n", "all images", static_cast<unsigned long long>(total),
              static_cast<unsigned long long>(bench::kImagesBudget), total <= bench::kImagesBudget ? "within" : "OVER");
}

// Carries the measured values unrounded, with goals and budgets beside them but no verdicts, so
// the reader of the JSON makes the comparison.
nlohmann::json Json(const std::vector<bench::CopyCase>& cases, const bench::BootCost& boot, const std::string& error,
                    const std::vector<bench::ImageSize>& sizes, const std::vector<bench::ConsoleRate>& rates) {
  // Created as an array so that an empty list prints as [] and not null.
  nlohmann::json copies = nlohmann::json::array();
  for (const auto& c : cases) {
    copies.push_back({{"case", c.kind}, {"shift", c.shift}, {"bytes", c.bytes}, {"aligned", c.aligned},
                      {"library", c.reference}, {"libraryNs", c.referenceNs}, {"host", c.host},
                      {"firmware", c.firmware}, {"goal", c.goal}});
  }
  nlohmann::json entries = nlohmann::json::array();
  for (const auto& e : boot.entries) entries.push_back({{"image", e.label}, {"instructions", e.instructions}});
  nlohmann::json images = nlohmann::json::array();
  for (const auto& s : sizes) {
    images.push_back({{"image", s.name}, {"built", s.built}, {"bytes", s.bytes}, {"budget", s.budget}});
  }
  nlohmann::json bootJson = {{"counter", boot.counter},       {"storeBytes", boot.storeBytes},
                             {"floor", boot.floor},           {"wholeBoot", boot.wholeBoot},
                             {"entries", entries},            {"hiiEntryGoalFloors", kHiiEntryGoal},
                             {"wholeBootGoalFloors", kWholeBootGoal}};
  // The key exists just when counting failed, so its presence is the test.
  if (!error.empty()) bootJson["error"] = error;
  nlohmann::json consoles = nlohmann::json::array();
  for (const auto& r : rates) {
    consoles.push_back({{"driver", r.driver}, {"found", r.found}, {"charactersPerSecond", r.charactersPerSecond},
                        {"wireBytesPerSecond", r.wireBytesPerSecond},
                        {"lines", r.charactersPerSecond / bench::kLineCharactersPerSecond}});
  }
  return {{"copies", copies},
          {"boot", bootJson},
          {"images", images},
          {"imagesBudget", bench::kImagesBudget},
          {"consoles", consoles},
          {"lineCharactersPerSecond", bench::kLineCharactersPerSecond}};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], kCountChild) == 0) {
    // Outside valgrind the callgrind requests do nothing, so the counts would be lost; the
    // non-zero status also makes RunUnderCallgrind report a failure.
    if (!bench::RunningUnderValgrind()) return 2;
    bench::MeasureBoot(*bench::CallgrindCounter());
    return 0;
  }
  Options options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--json") == 0) {
      options.json = true;
    } else if (std::strcmp(argv[i], "--smoke") == 0) {
      options.rounds = 1;
      options.consoleMilliseconds = 10;
    } else if (std::strcmp(argv[i], "--images") == 0 && i + 1 < argc) {
      // Consumes the directory as well; a trailing --images without one falls through to the usage
      // message.
      options.images = argv[++i];
    } else {
      Usage(argv[0]);
      return 2;
    }
  }
  if (options.images.empty()) options.images = FW_FIRMWARE_IMAGE_DIR;

  const auto sizes = bench::ReadImageSizes(options.images);
  std::string error;
  // readlink adds no terminator, so the zeroed buffer keeps its last byte free. The resolved path
  // lets the callgrind child run this same program even when argv[0] is a bare name found through
  // PATH.
  char self[4096] = {};
  if (readlink("/proc/self/exe", self, sizeof self - 1) < 0) std::snprintf(self, sizeof self, "%s", argv[0]);
  const bench::BootCost boot = CountBoot(self, &error);
  const auto copies = bench::MeasureCopies(options.rounds);
  const auto consoles = bench::MeasureConsoles(options.consoleMilliseconds);
  // main itself prints nothing to standard output before this point, so the JSON is not preceded
  // by table text.
  if (options.json) {
    std::printf("%s\n", Json(copies, boot, error, sizes, consoles).dump(2).c_str());
  } else {
    PrintCopies(copies);
    PrintBoot(boot, error);
    PrintConsoles(consoles);
    PrintSizes(sizes, options.images);
  }
  // Missed goals and exceeded budgets show in the output alone; the status stays 0.
  return 0;
}
