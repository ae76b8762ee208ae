// data_hub/Inspect.h, the view other layers have of the hub: it shows the registered filters as
// they were registered, follows the next count, and refuses an interface that is not the hub's.
#include "data_hub/Inspect.h"
#include "platform/testing/DataHubFixture.h"

namespace fwp::testing {
namespace {

class DataHubInspectTest : public DataHubFixture {
 protected:
  std::vector<DataHubFilterView> Filters(const DataHubView* view) {
    std::vector<DataHubFilterView> out;
    INTN visited = InspectDataHubFilters(view, [&](const DataHubFilterView& f) { out.push_back(f); });
    EXPECT_EQ(visited, static_cast<INTN>(out.size()));
    return out;
  }
};

TEST_F(DataHubInspectTest, ShowsTheFiltersAsRegisteredAndTheNextCount) {
  StartHub();
  const DataHubView* view = InspectDataHub(hub());
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(Filters(view).empty());

  FilterProbe& any = Register(EFI_DATA_RECORD_CLASS_DEBUG, nullptr, TPL_CALLBACK);
  FilterProbe& guided = Register(EFI_DATA_RECORD_CLASS_DATA | EFI_DATA_RECORD_CLASS_ERROR, &kRecordGuidB, TPL_NOTIFY);
  UINT64 before = view->NextMonotonicCount;
  ASSERT_EQ(Log(EFI_DATA_RECORD_CLASS_DEBUG), EFI_SUCCESS);
  EXPECT_EQ(view->NextMonotonicCount, ReadAll().back()->LogMonotonicCount + 1);
  EXPECT_EQ(view->NextMonotonicCount, before + 1);

  std::vector<DataHubFilterView> filters = Filters(view);
  ASSERT_EQ(filters.size(), 2u);
  EXPECT_EQ(filters[0].Event, any.event);
  EXPECT_EQ(filters[0].Tpl, TPL_CALLBACK);
  EXPECT_EQ(filters[0].ClassFilter, EFI_DATA_RECORD_CLASS_DEBUG);
  EXPECT_TRUE(SameBytes(std::vector<uint8_t>(16, 0), &filters[0].FilterDataRecordGuid, 16));
  EXPECT_EQ(filters[1].Event, guided.event);
  EXPECT_EQ(filters[1].Tpl, TPL_NOTIFY);
  EXPECT_EQ(filters[1].ClassFilter, EFI_DATA_RECORD_CLASS_DATA | EFI_DATA_RECORD_CLASS_ERROR);
  EXPECT_TRUE(SameGuid(filters[1].FilterDataRecordGuid, kRecordGuidB));

  // A read through a filter is what marks it as handed a record.
  EXPECT_FALSE(filters[0].HandedRecord);
  EXPECT_EQ(any.ReadNew(), 1u);
  filters = Filters(view);
  EXPECT_TRUE(filters[0].HandedRecord);
  EXPECT_EQ(filters[0].LastReadMonotonicCount, ReadAll().back()->LogMonotonicCount);

  ASSERT_EQ(hub()->UnregisterFilterDriver(hub(), any.event), EFI_SUCCESS);
  filters = Filters(view);
  ASSERT_EQ(filters.size(), 1u);
  EXPECT_EQ(filters[0].Event, guided.event);
}

TEST_F(DataHubInspectTest, AnInterfaceThatIsNotTheHubsShowsNothing) {
  EXPECT_EQ(InspectDataHub(nullptr), nullptr);
  // An interface of the same shape inside a record without the hub's signature.
  struct {
    UINT32 signature = 0x12345678;
    EFI_HANDLE handle = nullptr;
    EFI_DATA_HUB_PROTOCOL protocol{};
  } other;
  static_assert(offsetof(decltype(other), protocol) == offsetof(DataHubView, DataHub));
  EXPECT_EQ(InspectDataHub(&other.protocol), nullptr);
  other.signature = DATA_HUB_SIGNATURE;
  EXPECT_NE(InspectDataHub(&other.protocol), nullptr) << "the signature is what is checked";
}

TEST_F(DataHubInspectTest, AWalkStopsAtAFilterRecordWithoutItsSignature) {
  StartHub();
  Register(EFI_DATA_RECORD_CLASS_DEBUG);
  Register(EFI_DATA_RECORD_CLASS_ERROR);
  const DataHubView* view = InspectDataHub(hub());
  ASSERT_NE(view, nullptr);
  // Spoil the second registration's signature, as a stray write would, and restore it after.
  auto* second = reinterpret_cast<DataHubFilterView*>(reinterpret_cast<UINT8*>(view->FilterList.Next->Next) -
                                                      offsetof(DataHubFilterView, Link));
  second->Signature ^= 1;
  int visited = 0;
  EXPECT_EQ(InspectDataHubFilters(view, [&](const DataHubFilterView&) { ++visited; }), -1);
  EXPECT_EQ(visited, 1);
  second->Signature ^= 1;
}

}  // namespace
}  // namespace fwp::testing
