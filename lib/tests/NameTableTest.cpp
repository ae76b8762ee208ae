/*
 * Checks the tables that map a three-letter language code to a driver's display name. Lookup runs
 * against a table built by hand, while the other tests let LibAddName allocate and grow one.
 * LibAddName replaces the caller's table pointer on success and must leave it alone on failure.
 * Snapshots taken around the calls show whether every allocation was given back.
 */
#include "LibTest.h"

namespace fwp::testing {
namespace {

using NameTableTest = LibTest;

// The codes are packed three letters at a time with no separator, so this lists eng and fra.
CHAR8 kSupported[] = "engfra";

TEST_F(NameTableTest, LookupMatchesTheFirstThreeLettersOnly) {
  CHAR8 eng[] = "eng";
  CHAR16 english[] = u"Boot Script Recorder";
  // A pair of null pointers ends the table, as there is no separate count.
  NameTableEntry table[] = {{eng, english}, {nullptr, nullptr}};
  struct Case {
    const char* language;
    EFI_STATUS expected;
  } cases[] = {
      {"eng", EFI_SUCCESS},      {"eng-US", EFI_SUCCESS},  // only 3 bytes are compared
      {"fra", EFI_UNSUPPORTED},  // supported, but no name in that language
      {"deu", EFI_UNSUPPORTED},  // not supported
      {"en", EFI_UNSUPPORTED},   // a 2-letter code and its NUL never match
  };
  for (const Case& c : cases) {
    CHAR16* text = nullptr;
    EXPECT_EQ(LibLookupName(c.language, kSupported, table, &text), c.expected) << c.language;
    // On failure the text stays null, so a caller cannot pick up a name from another language.
    EXPECT_EQ(text, c.expected == EFI_SUCCESS ? english : nullptr) << c.language;
  }
  CHAR16* text = nullptr;
  EXPECT_EQ(LibLookupName(nullptr, kSupported, table, &text), EFI_INVALID_PARAMETER);
  EXPECT_EQ(LibLookupName("eng", kSupported, table, nullptr), EFI_INVALID_PARAMETER);
  // A missing language list or table counts as "no such name", whereas a missing language or
  // result pointer is an argument error.
  EXPECT_EQ(LibLookupName("eng", nullptr, table, &text), EFI_UNSUPPORTED);
  EXPECT_EQ(LibLookupName("eng", kSupported, nullptr, &text), EFI_UNSUPPORTED);
}

TEST_F(NameTableTest, AddGrowsTheTableAndFreeReleasesEverything) {
  auto before = Snapshot();
  NameTableEntry* table = nullptr;
  // A null table pointer is the valid empty state, and the first name added allocates the array.
  ASSERT_EQ(LibAddName("eng", kSupported, &table, u"Serial terminal"), EFI_SUCCESS);
  ASSERT_EQ(LibAddName("fra", kSupported, &table, u"Terminal série"), EFI_SUCCESS);
  // A language can have one name only. The second attempt is refused and does not replace the
  // first.
  EXPECT_EQ(LibAddName("eng", kSupported, &table, u"Again"), EFI_ALREADY_STARTED);
  CHAR16* text = nullptr;
  ASSERT_EQ(LibLookupName("fra", kSupported, table, &text), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(text), u"Terminal série");
  // Two names fill entries 0 and 1, so the terminating entry has moved to index 2.
  EXPECT_EQ(table[2].LanguageCode, nullptr);
  // This frees the array together with the copied strings, so it fits tables made by LibAddName
  // and not one on the stack like the one in the lookup test.
  EXPECT_EQ(LibFreeNameTable(table), EFI_SUCCESS);
  EXPECT_EQ(LibFreeNameTable(nullptr), EFI_SUCCESS);
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(NameTableTest, AddRefusesBadArguments) {
  NameTableEntry* table = nullptr;
  EXPECT_EQ(LibAddName(nullptr, kSupported, &table, u"x"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(LibAddName("eng", kSupported, &table, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(LibAddName("eng", kSupported, nullptr, u"x"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(LibAddName("eng", nullptr, &table, u"x"), EFI_UNSUPPORTED);
  EXPECT_EQ(LibAddName("eng", kSupported, &table, u""), EFI_INVALID_PARAMETER);
  EXPECT_EQ(LibAddName("deu", kSupported, &table, u"x"), EFI_UNSUPPORTED);
  EXPECT_EQ(table, nullptr);
}

TEST_F(NameTableTest, EachFailedAllocationLeavesTheTableAsItWas) {
  NameTableEntry* table = nullptr;
  ASSERT_EQ(LibAddName("eng", kSupported, &table, u"first"), EFI_SUCCESS);
  NameTableEntry* kept = table;
  auto before = Snapshot();
  // With nth at 3, the new array and the language copy already exist when the name copy fails. The
  // unchanged snapshot shows that both are freed again, and the unchanged pointer shows that the
  // old array is kept until the new one is complete.
  for (uint32_t nth = 1; nth <= 3; ++nth) {  // the array, the language copy, the name copy
    platform().Faults().FailPoolAllocation(nth);
    EXPECT_EQ(LibAddName("fra", kSupported, &table, u"second"), EFI_OUT_OF_RESOURCES) << nth;
    EXPECT_EQ(table, kept);
    EXPECT_EQ(Snapshot(), before) << nth;
  }
  LibFreeNameTable(table);
}

}  // namespace
}  // namespace fwp::testing
