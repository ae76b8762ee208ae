/*
 * Counts the instructions of one simulated boot in labelled stretches, then those of one memset as
 * large as the biggest pool block the HII database holds. A mark names the work that led up to it,
 * so an observer marks before and after each entry point. SummarizeBoot parses the same label
 * prefixes, and both sides must change together.
 */
#include "BootCost.h"

#include <cstdlib>
#include <cstring>

#include "platform/board/SystemBoot.h"
#include "platform/core/Platform.h"

namespace bench {
namespace {

class EntryMarks : public fwp::EntryObserver {
 public:
  explicit EntryMarks(StretchCounter& counter) : counter_(counter) {}
  void BeforeEntry(const fwp::ImageRecord&) override { counter_.Mark("boot"); }
  void AfterEntry(const fwp::ImageRecord& image) override { counter_.Mark("entry:" + image.name); }

 private:
  StretchCounter& counter_;
};

// The size of the glyph store: the HII database's largest pool block.
size_t GlyphStoreBytes(const fwp::Platform& platform) {
  size_t largest = 0;
  for (const fwp::Allocation& a : const_cast<fwp::Platform&>(platform).Memory().Outstanding()) {
    if (a.owner == "HiiDatabaseService" && !a.pages && a.size > largest) largest = a.size;
  }
  return largest;
}

// The volatile pointer is loaded at each call, so the compiler cannot recognise the memset and
// drop it before the free.
void* (*volatile TheMemset)(void*, int, size_t) = std::memset;

}  // namespace

void MeasureBoot(StretchCounter& counter) {
  // Declared outside the block because the platform is destroyed before the floor is measured.
  size_t storeBytes = 0;
  {
    counter.Start();
    fwp::Platform platform;
    fwp::SystemBoot boot(platform, {});
    EntryMarks marks(counter);
    boot.Images().SetEntryObserver(&marks);
    boot.Run();
    // Closes the stretch after the last entry point.
    counter.Mark("boot");
    storeBytes = GlyphStoreBytes(platform);
  }
  if (storeBytes == 0) return;
  void* buffer = std::malloc(storeBytes);
  TheMemset(buffer, 0x5A, storeBytes);  // its pages are in place before the floor is counted
  counter.Start();
  TheMemset(buffer, 0, storeBytes);
  counter.Mark("floor:" + std::to_string(storeBytes));
  std::free(buffer);
}

BootCost SummarizeBoot(const std::vector<Stretch>& stretches, const std::string& counter) {
  BootCost cost;
  cost.counter = counter;
  for (const Stretch& s : stretches) {
    if (s.label == "boot") {
      cost.wholeBoot += s.instructions;
    } else if (s.label.rfind("entry:", 0) == 0) {
      cost.wholeBoot += s.instructions;
      cost.entries.push_back({s.label.substr(6), s.instructions});
    } else if (s.label.rfind("floor:", 0) == 0) {
      cost.floor = s.instructions;
      // Skips the six characters of the prefix: floor:4096 gives 4096.
      cost.storeBytes = std::strtoul(s.label.c_str() + 6, nullptr, 10);
    }
  }
  return cost;
}

}  // namespace bench
