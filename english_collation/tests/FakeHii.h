// Test doubles for EnglishCollation: an EFI_HII_PROTOCOL whose NewPack keeps a copy of every
// package it is handed, and font providers made from small glyph arrays.
#pragma once

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "efi/GlobalVariable.h"
#include "platform/testing/FwTest.h"
#include "protocols/FontProvider.h"
#include "protocols/Hii.h"
#include "protocols/UnicodeCollation.h"

namespace collation_test {

struct NewPackCall {
  UINTN numberOfPackages;
  bool guidGiven;
  bool handleGiven;
  std::vector<uint8_t> pack;  // the first pack, Length bytes
};

// Only NewPack is ever called by the registration; the other members stay null.
class FakeHii {
 public:
  FakeHii() {
    protocol_.NewPack = &FakeHii::NewPack;
    current_ = this;
  }
  ~FakeHii() { current_ = nullptr; }

  EFI_HII_PROTOCOL* Protocol() { return &protocol_; }
  const std::vector<NewPackCall>& Calls() const { return calls_; }
  // Statuses for the next NewPack calls, in order; EFI_SUCCESS once they run out.
  void QueueResults(std::initializer_list<EFI_STATUS> results) { results_.insert(results_.end(), results); }

 private:
  static EFI_STATUS EFIAPI NewPack(EFI_HII_PROTOCOL* This, EFI_HII_PACKAGES* Packages, EFI_HII_HANDLE* Handle) {
    FakeHii* self = current_;
    NewPackCall call{Packages->NumberOfPackages, Packages->GuidId != nullptr, Handle != nullptr, {}};
    if (Packages->NumberOfPackages != 0) {
      const auto* header = HiiPackagePointers(Packages)[0];
      const auto* bytes = reinterpret_cast<const uint8_t*>(header);
      call.pack.assign(bytes, bytes + header->Length);
    }
    self->calls_.push_back(call);
    if (self->results_.empty()) return EFI_SUCCESS;
    EFI_STATUS status = self->results_.front();
    self->results_.pop_front();
    return status;
  }

  static inline FakeHii* current_ = nullptr;
  EFI_HII_PROTOCOL protocol_{};
  std::vector<NewPackCall> calls_;
  std::deque<EFI_STATUS> results_;
};

// A font provider record with its own glyphs: narrow glyphs for the given characters and wide
// ones for `wide`, each glyph's rows filled with a byte derived from its character.
class FakeFont {
 public:
  FakeFont(const char* language, std::u16string narrow, std::u16string wide = u"") : language_(language) {
    for (CHAR16 c : narrow) {
      EFI_NARROW_GLYPH g{};
      g.UnicodeWeight = c;
      std::memset(g.GlyphCol1, static_cast<int>(c & 0xFF), sizeof g.GlyphCol1);
      narrow_.push_back(g);
    }
    for (CHAR16 c : wide) {
      EFI_WIDE_GLYPH g{};
      g.UnicodeWeight = c;
      g.Attributes = EFI_GLYPH_WIDE;
      std::memset(g.GlyphCol1, static_cast<int>(c & 0xFF), sizeof g.GlyphCol1);
      std::memset(g.GlyphCol2, static_cast<int>(~c & 0xFF), sizeof g.GlyphCol2);
      wide_.push_back(g);
    }
    record_.NarrowGlyphList = narrow_.empty() ? nullptr : narrow_.data();
    record_.WideGlyphList = wide_.empty() ? nullptr : wide_.data();
    record_.NarrowCount = static_cast<UINT16>(narrow_.size());
    record_.WideCount = static_cast<UINT16>(wide_.size());
    record_.FontLanguage = language_.empty() ? nullptr : language_.data();
  }
  FakeFont(const FakeFont&) = delete;

  FONT_PROVIDER_PROTOCOL* Record() { return &record_; }
  // The bytes a font pack carries after its 10-byte header: narrow glyphs, then wide ones.
  std::vector<uint8_t> GlyphBytes() const {
    std::vector<uint8_t> bytes;
    auto append = [&](const void* p, size_t n) {
      bytes.insert(bytes.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
    };
    append(narrow_.data(), narrow_.size() * sizeof(EFI_NARROW_GLYPH));
    append(wide_.data(), wide_.size() * sizeof(EFI_WIDE_GLYPH));
    return bytes;
  }

 private:
  std::string language_;
  std::vector<EFI_NARROW_GLYPH> narrow_;
  std::vector<EFI_WIDE_GLYPH> wide_;
  FONT_PROVIDER_PROTOCOL record_{};
};

inline std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// A platform with the fake HII and an English font installed and EnglishCollation run: the
// collation protocol it installs, ready to call.
class CollationFixture : public fwp::testing::PlatformTest {
 protected:
  void SetUp() override {
    EFI_HANDLE hiiHandle = nullptr, fontHandle = nullptr;
    ASSERT_EQ(bs()->InstallProtocolInterface(&hiiHandle, &EFI_HII_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, hii_.Protocol()),
              EFI_SUCCESS);
    ASSERT_EQ(bs()->InstallProtocolInterface(&fontHandle, &FONT_PROVIDER_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                             font_.Record()),
              EFI_SUCCESS);
    ASSERT_EQ(images().Run("EnglishCollation").status, EFI_SUCCESS);
    uc_ = Locate<EFI_UNICODE_COLLATION_PROTOCOL>(EFI_UNICODE_COLLATION_PROTOCOL_GUID);
    ASSERT_NE(uc_, nullptr);
  }

  bool Match(std::u16string s, std::u16string p) { return uc_->MetaiMatch(uc_, s.data(), p.data()) == TRUE; }

  FakeHii hii_;
  FakeFont font_{"eng", u"A"};
  EFI_UNICODE_COLLATION_PROTOCOL* uc_ = nullptr;
};

}  // namespace collation_test
