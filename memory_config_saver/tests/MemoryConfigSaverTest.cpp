// MemoryConfigSaver: the HOB's data lands in "MemoryConfig" byte for byte, the image asks to be
// unloaded whatever happened, and a HOB list whose lengths do not hold together is never walked
// past its end.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "efi/GlobalVariable.h"
#include "platform/providers/HobList.h"
#include "platform/testing/FwTest.h"
#include "protocols/MemoryConfigHob.h"

namespace {

using fwp::testing::SameBytes;

// Written out as a literal instead of using the driver's own constant, so a change to that
// constant fails these tests.
constexpr EFI_STATUS kRanOnce = 0xC0000001u;
constexpr EFI_GUID kOtherGuid = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};

// Gives byte i the value seed + 3 * i, cut to eight bits: Bytes(40, 0x21) starts 0x21, 0x24, 0x27.
// Neighbouring bytes differ, so data copied from a shifted offset does not compare equal.
std::vector<uint8_t> Bytes(size_t n, uint8_t seed) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 3);
  return b;
}

class MemoryConfigSaverTest : public fwp::testing::PlatformTest {
 protected:
  // An empty optional means that the variable does not exist under this name and GUID, which is
  // how the tests see "not written" or "deleted".
  std::optional<fwp::Variable> Stored() { return platform().Variables().Find(u"MemoryConfig", EFI_GLOBAL_VARIABLE); }
  fwp::ImageRecord& Run() { return images().Run("MemoryConfigSaver"); }
};

TEST_F(MemoryConfigSaverTest, CopiesTheHobDataAndIsUnloaded) {
  std::vector<uint8_t> config = Bytes(40, 0x21);
  // The foreign HOB comes first, so the search has to step over a GUID record with another name
  // before it reaches the match.
  hobs().AddGuid(kOtherGuid, Bytes(16, 0x90));
  hobs().AddGuid(MEMORY_CONFIG_HOB_GUID, config);
  hobs().Publish();

  fwp::ImageRecord& image = Run();
  EXPECT_EQ(image.status, kRanOnce);
  EXPECT_TRUE(image.unloaded);
  EXPECT_EQ(image.module, nullptr) << "nothing of the image stays mapped";
  EXPECT_TRUE(image.installs.empty());
  EXPECT_EQ(image.poolAtExit, 0u);

  auto v = Stored();
  ASSERT_TRUE(v.has_value()) << "the variable outlives the image";
  // 0x3 is non-volatile (1) plus boot-service access (2); the runtime-access bit (4) must stay
  // clear.
  EXPECT_EQ(v->attributes, 0x3u);
  EXPECT_TRUE(SameBytes(config, v->data.data(), v->data.size()));
}

TEST_F(MemoryConfigSaverTest, OnlyTheFirstMatchingHobIsStored) {
  std::vector<uint8_t> first = Bytes(24, 0x01);
  hobs().AddGuid(MEMORY_CONFIG_HOB_GUID, first);
  // Longer than the first HOB and differently seeded, so taking the last match, or writing both in
  // turn, would leave other bytes in the store.
  hobs().AddGuid(MEMORY_CONFIG_HOB_GUID, Bytes(32, 0x80));
  hobs().Publish();
  EXPECT_EQ(Run().status, kRanOnce);
  auto v = Stored();
  ASSERT_TRUE(v.has_value());
  EXPECT_TRUE(SameBytes(first, v->data.data(), v->data.size()));
}

// A HobLength of exactly 24 is a write of size 0, which removes an earlier copy.
TEST_F(MemoryConfigSaverTest, EmptyHobWritesSizeZero) {
  // The earlier copy is there to be deleted: without it, a missing variable at the end would prove
  // nothing.
  platform().Variables().Put(u"MemoryConfig", EFI_GLOBAL_VARIABLE, 0x3, {1, 2, 3});
  hobs().AddGuid(MEMORY_CONFIG_HOB_GUID, {});
  hobs().Publish();
  // Counted after the Put above, so that only the driver's own write makes the difference of one.
  size_t writes = platform().Variables().WriteCount();
  EXPECT_EQ(Run().status, kRanOnce);
  EXPECT_EQ(platform().Variables().WriteCount(), writes + 1);
  EXPECT_FALSE(Stored().has_value());
}

TEST_F(MemoryConfigSaverTest, NoMatchingHobMakesNoVariableCall) {
  hobs().AddGuid(kOtherGuid, Bytes(8, 0));
  hobs().Publish();
  // An absent variable alone would not settle this, because a size-0 write to a missing variable
  // leaves it absent too. The unchanged write count does.
  size_t writes = platform().Variables().WriteCount();
  EXPECT_EQ(Run().status, kRanOnce);
  EXPECT_EQ(platform().Variables().WriteCount(), writes);
  EXPECT_FALSE(Stored().has_value());
}

TEST_F(MemoryConfigSaverTest, VariableStoreFailureIsNotReported) {
  hobs().AddGuid(MEMORY_CONFIG_HOB_GUID, Bytes(16, 7));
  hobs().Publish();
  // The driver ignores what SetVariable returns, so the status is the same as after a successful
  // copy.
  platform().Faults().FailService("SetVariable", EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Run().status, kRanOnce);
  EXPECT_FALSE(Stored().has_value());
}

class MemoryConfigSaverNoHobsTest : public fwp::testing::PlatformTest {
 protected:
  // The option goes to the base constructor, before any test body runs, so the case without a HOB
  // list needs a fixture of its own.
  MemoryConfigSaverNoHobsTest() : PlatformTest(fwp::PlatformOptions{.hobList = false}) {}
};

TEST_F(MemoryConfigSaverNoHobsTest, NoHobListMakesNoVariableCall) {
  size_t writes = platform().Variables().WriteCount();
  fwp::ImageRecord& image = images().Run("MemoryConfigSaver");
  EXPECT_EQ(image.status, kRanOnce);
  EXPECT_TRUE(image.unloaded);
  EXPECT_EQ(platform().Variables().WriteCount(), writes);
}

// ---- malformed lists, laid out by hand so that bytes can sit beyond the list's end ----

// Builds: hand-off table, records, end record, then bytes past the end. EfiEndOfHobList is the
// address of the end record, as the earlier boot phase sets it.
class RawHobList {
 public:
  // Appends the bytes as they are, without comparing their HobLength with their real size; the
  // malformed cases depend on that.
  RawHobList& Record(std::vector<uint8_t> bytes) {
    records_.push_back(std::move(bytes));
    return *this;
  }
  RawHobList& PastEnd(std::vector<uint8_t> bytes) {
    pastEnd_ = std::move(bytes);
    return *this;
  }
  RawHobList& HeadType(UINT16 type) {
    headType_ = type;
    return *this;
  }
  // Shifts only the declared end address, by `delta` bytes from the true one; the end record
  // itself stays where it is. -8 makes the list claim to end 8 bytes early.
  RawHobList& EndAddressDelta(int64_t delta) {
    endDelta_ = delta;
    return *this;
  }
  // The returned pointer refers to image_, so it holds only while this object lives and is not
  // built again. Call it on the object that will be used: the end address is absolute, and a copy
  // made afterwards would still carry the address of the old buffer.
  uint8_t* Build() {
    size_t total = sizeof(EFI_HOB_HANDOFF_INFO_TABLE) + 8 + pastEnd_.size();
    for (auto& r : records_) total += r.size();
    // Sized once, before an address is taken from it, because a later reallocation would leave
    // EfiEndOfHobList stale.
    image_.assign(total, 0);
    EFI_HOB_HANDOFF_INFO_TABLE phit{};
    phit.Header = {headType_, sizeof phit, 0};
    size_t at = sizeof phit;
    for (auto& r : records_) {
      std::memcpy(&image_[at], r.data(), r.size());
      at += r.size();
    }
    EFI_HOB_GENERIC_HEADER end{EFI_HOB_TYPE_END_OF_HOB_LIST, 8, 0};
    std::memcpy(&image_[at], &end, 8);
    // `at` is now the offset of the end record: with a single 40-byte record that is sizeof phit +
    // 40.
    phit.EfiEndOfHobList = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&image_[at]) + endDelta_);
    at += 8;
    if (!pastEnd_.empty()) std::memcpy(&image_[at], pastEnd_.data(), pastEnd_.size());
    // The head is copied last because its end address is known only once the records are laid out;
    // `at` began at sizeof phit to keep its place free.
    std::memcpy(image_.data(), &phit, sizeof phit);
    return image_.data();
  }

 private:
  std::vector<std::vector<uint8_t>> records_;
  std::vector<uint8_t> pastEnd_;
  std::vector<uint8_t> image_;
  UINT16 headType_ = EFI_HOB_TYPE_HANDOFF;
  int64_t endDelta_ = 0;
};

// A GUID-extension record; `declaredLength` 0 means its true length.
std::vector<uint8_t> GuidHob(const EFI_GUID& name, const std::vector<uint8_t>& data, UINT16 declaredLength = 0) {
  // 24 is the 8-byte generic header plus the 16-byte GUID. The buffer always has the true size;
  // `declaredLength` changes only what the header claims.
  std::vector<uint8_t> r(24 + data.size(), 0);
  EFI_HOB_GUID_TYPE h{{EFI_HOB_TYPE_GUID_EXTENSION, static_cast<UINT16>(declaredLength ? declaredLength : r.size()), 0},
                      name};
  std::memcpy(r.data(), &h, sizeof h);
  std::memcpy(r.data() + 24, data.data(), data.size());
  return r;
}

// A resource descriptor whose header claims `declaredLength`.
std::vector<uint8_t> ResourceHob(UINT16 declaredLength = sizeof(EFI_HOB_RESOURCE_DESCRIPTOR)) {
  std::vector<uint8_t> r(sizeof(EFI_HOB_RESOURCE_DESCRIPTOR), 0);
  EFI_HOB_GENERIC_HEADER h{EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, declaredLength, 0};
  std::memcpy(r.data(), &h, sizeof h);
  return r;
}

// One row of the malformed-list table. The list is kept unbuilt, so that Build runs on the row's
// own copy.
struct ListCase {
  const char* name;
  RawHobList list;
  bool stored;  // whether the variable must be written (with kGood)
};

TEST_F(MemoryConfigSaverTest, WalkStaysInsideTheListItsHandOffTableDeclares) {
  const std::vector<uint8_t> good = Bytes(16, 0x40);
  const std::vector<uint8_t> decoy = Bytes(16, 0xC0);
  std::vector<ListCase> cases;
  cases.push_back({"well formed", RawHobList().Record(ResourceHob()).Record(GuidHob(MEMORY_CONFIG_HOB_GUID, good)),
                   true});
  // A step of 0 would keep the walk on this record for ever. It has to stop here, so the good
  // record behind it is not reached.
  cases.push_back({"HobLength 0 before the match",
                   RawHobList().Record(ResourceHob(0)).Record(GuidHob(MEMORY_CONFIG_HOB_GUID, good)), false});
  // The resource record claims 8 bytes more than it has: an unbounded walk steps over the end
  // record and finds the decoy lying past the list.
  cases.push_back({"record runs past the end onto a decoy",
                   RawHobList().Record(ResourceHob(sizeof(EFI_HOB_RESOURCE_DESCRIPTOR) + 8))
                       .PastEnd(GuidHob(MEMORY_CONFIG_HOB_GUID, decoy)),
                   false});
  // The name matches, but the header claims 104 bytes where 40 exist. The bounds check has to come
  // before the name comparison, or bytes beyond the list would be stored.
  cases.push_back({"matching record runs past the end",
                   RawHobList().Record(GuidHob(MEMORY_CONFIG_HOB_GUID, good, 24 + 16 + 64)), false});
  // 16 bytes are enough for the generic header but not for the 24 of a GUID record. The search
  // gives up here instead of skipping the record, so the match behind it stays unfound.
  cases.push_back({"GUID record too short for its name",
                   RawHobList().Record(GuidHob(kOtherGuid, {}, 16)).Record(GuidHob(MEMORY_CONFIG_HOB_GUID, good)),
                   false});
  // The search returns at the match and never looks at the record after it.
  cases.push_back({"malformed record after the match",
                   RawHobList().Record(GuidHob(MEMORY_CONFIG_HOB_GUID, good)).Record(ResourceHob(0)), true});
  cases.push_back({"list does not start with a hand-off table",
                   RawHobList().HeadType(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR).Record(GuidHob(MEMORY_CONFIG_HOB_GUID, good)),
                   false});
  cases.push_back({"end address before the list's start",
                   RawHobList().Record(GuidHob(MEMORY_CONFIG_HOB_GUID, good)).EndAddressDelta(-4096), false});
  // The end address cuts the matching record: it lies partly outside the declared list.
  cases.push_back({"end address inside the matching record",
                   RawHobList().Record(GuidHob(MEMORY_CONFIG_HOB_GUID, good)).EndAddressDelta(-8), false});

  for (ListCase& c : cases) {
    SCOPED_TRACE(c.name);
    // All rows share one variable store. A size-0 write deletes what the previous row left, which
    // would otherwise look like a write in a row that expects none.
    platform().Variables().Set(u"MemoryConfig", &EFI_GLOBAL_VARIABLE, 0, 0, nullptr);
    ASSERT_FALSE(Stored().has_value());
    uint8_t* list = c.list.Build();
    // Installing under a GUID that is already present replaces the pointer, so each run sees this
    // row's list.
    ASSERT_EQ(platform().InstallConfigurationTable(&EFI_HOB_LIST_GUID, list), EFI_SUCCESS);
    EXPECT_EQ(Run().status, kRanOnce);
    auto v = Stored();
    EXPECT_EQ(v.has_value(), c.stored);
    if (v && c.stored) {
      EXPECT_TRUE(SameBytes(good, v->data.data(), v->data.size()));
    }
  }
}

}  // namespace
