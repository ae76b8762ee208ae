// The fixture of the database tests: a fresh platform with HiiDatabaseService started and its
// protocol located, plus small helpers to register packages and read results back.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PackBuilder.h"
#include "platform/testing/FwTest.h"

namespace hiitest {

class HiiTest : public fwp::testing::PlatformTest {
 protected:
  void SetUp() override {
    auto& image = images().Run("HiiDatabaseService");
    ASSERT_EQ(image.status, EFI_SUCCESS);
    hii = Locate<EFI_HII_PROTOCOL>(EFI_HII_PROTOCOL_GUID);
    ASSERT_NE(hii, nullptr);
  }

  // Registers the packs and returns the new handle (0 when NewPack made none or failed).
  EFI_HII_HANDLE Register(const EFI_GUID* guid, std::initializer_list<const Bytes*> packs,
                          EFI_STATUS expected = EFI_SUCCESS) {
    Packages p(guid, packs);
    EFI_HII_HANDLE handle = 0;
    EXPECT_EQ(hii->NewPack(hii, p.get(), &handle), expected);
    return handle;
  }

  std::vector<EFI_HII_HANDLE> Handles() {
    UINT16 length = 0;
    EFI_STATUS status = hii->FindHandles(hii, &length, nullptr);
    if (status == EFI_NOT_FOUND) return {};
    std::vector<EFI_HII_HANDLE> handles(length / 2);
    EXPECT_EQ(hii->FindHandles(hii, &length, handles.data()), EFI_SUCCESS);
    return handles;
  }

  Bytes Forms(EFI_HII_HANDLE handle, EFI_FORM_ID form = 0) {
    UINTN length = 0;
    EFI_STATUS status = hii->GetForms(hii, handle, form, &length, nullptr);
    if (status != EFI_BUFFER_TOO_SMALL) return {};
    Bytes b(length);
    EXPECT_EQ(hii->GetForms(hii, handle, form, &length, b.data()), EFI_SUCCESS);
    return b;
  }

  // GetString into a buffer of the size it asks for; returns the status of the second call.
  EFI_STATUS String(EFI_HII_HANDLE handle, STRING_REF token, std::u16string* out, const char16_t* language = nullptr,
                    bool raw = false) {
    UINTN length = 0;
    EFI_STATUS status =
        hii->GetString(hii, handle, token, raw, const_cast<CHAR16*>(language), &length, nullptr);
    if (status != EFI_BUFFER_TOO_SMALL) return status;
    std::vector<char16_t> buffer(length / 2 + 1);
    status = hii->GetString(hii, handle, token, raw, const_cast<CHAR16*>(language), &length, buffer.data());
    if (status == EFI_SUCCESS) out->assign(buffer.data());
    return status;
  }

  // GetGlyph's status for a one-character string, from index 0 with no width mode yet.
  EFI_STATUS GlyphStatus(char16_t c) {
    CHAR16 text[] = {c, 0};
    UINT16 index = 0, width = 0;
    UINT32 state = 0;
    UINT8* glyph = nullptr;
    return hii->GetGlyph(hii, text, &index, &glyph, &width, &state);
  }

  Bytes Export(EFI_HII_HANDLE handle) {
    UINTN size = 0;
    EXPECT_EQ(hii->ExportDatabase(hii, handle, &size, nullptr), EFI_BUFFER_TOO_SMALL);
    Bytes b(size, 0xEE);
    EXPECT_EQ(hii->ExportDatabase(hii, handle, &size, b.data()), EFI_SUCCESS);
    return b;
  }

  void SetVariable(const std::u16string& name, const EFI_GUID& guid, Bytes data) {
    platform().Variables().Put(name, guid, 7, std::move(data));
  }

  EFI_HII_PROTOCOL* hii = nullptr;
};

}  // namespace hiitest
