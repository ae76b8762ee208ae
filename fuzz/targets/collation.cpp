// EnglishCollation's members over outside strings: MetaiMatch, StriColl, StrLwr, StrUpr, FatToStr
// and StrToFat. The members keep no state, so the image starts once per process; every buffer
// is exactly as long as its contents so that a read or write past the end is a finding.
//
// Input: one selector byte, then UTF-16LE text; a 0 character splits it into two strings.
#include <vector>

#include "fuzz/FuzzHarness.h"
#include "protocols/UnicodeCollation.h"

namespace {

EFI_UNICODE_COLLATION_PROTOCOL* Collation() {
  static EFI_UNICODE_COLLATION_PROTOCOL* uc = [] {
    fwfuzz::Host& host = fwfuzz::Host::Get();
    host.Started("HiiDatabaseService");
    host.Started("BuiltinFont");
    host.Started("EnglishCollation");
    auto* p = host.Locate<EFI_UNICODE_COLLATION_PROTOCOL>(EFI_UNICODE_COLLATION_PROTOCOL_GUID);
    if (p == nullptr) fwfuzz::Finding("no collation protocol");
    return p;
  }();
  return uc;
}

bool HasMeta(const std::vector<CHAR16>& s) {
  for (CHAR16 c : s) {
    if (c == u'*' || c == u'?' || c == u'[' || c == u']') return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  EFI_UNICODE_COLLATION_PROTOCOL* uc = Collation();
  fwfuzz::Bytes in(data, size);
  const uint8_t op = in.u8();
  std::vector<CHAR16> a, b;
  bool second = false;
  while (in.left() >= 2) {
    CHAR16 c = in.u16();
    if (c == 0 && !second) {
      second = true;
      continue;
    }
    (second ? b : a).push_back(c == 0 ? u'x' : c);
  }
  a.push_back(0);
  b.push_back(0);
  const size_t lengthA = a.size() - 1;

  switch (op % 6) {
    case 0: {
      uc->MetaiMatch(uc, a.data(), b.data());
      std::vector<CHAR16> star = {u'*', 0};
      if (uc->MetaiMatch(uc, a.data(), star.data()) != TRUE) fwfuzz::Finding("'*' does not match every string");
      if (!HasMeta(a) && uc->MetaiMatch(uc, a.data(), a.data()) != TRUE) fwfuzz::Finding("a plain string does not match itself");
      break;
    }
    case 1: {
      INTN ab = uc->StriColl(uc, a.data(), b.data());
      INTN ba = uc->StriColl(uc, b.data(), a.data());
      if ((ab < 0) != (ba > 0) || (ab == 0) != (ba == 0)) fwfuzz::Finding("StriColl is not antisymmetric");
      if (uc->StriColl(uc, a.data(), a.data()) != 0) fwfuzz::Finding("StriColl of a string with itself is not 0");
      break;
    }
    case 2:
    case 3: {
      std::vector<CHAR16> s(a);
      if (op % 6 == 2) uc->StrLwr(uc, s.data()); else uc->StrUpr(uc, s.data());
      if (s.back() != 0 || s.size() != a.size()) fwfuzz::Finding("case mapping changed the string's length");
      for (size_t i = 0; i < lengthA; ++i) {
        if ((s[i] == 0) != (a[i] == 0)) fwfuzz::Finding("case mapping wrote a terminator");
      }
      break;
    }
    case 4: {
      // The FAT name: the bytes of the text after the selector, FatSize from the selector.
      std::vector<CHAR8> fat;
      for (size_t i = 1; i < size; ++i) fat.push_back(static_cast<CHAR8>(data[i]));
      UINTN fatSize = (op >> 3) < fat.size() ? (op >> 3) : fat.size();
      std::vector<CHAR8> exact(fat.begin(), fat.begin() + fatSize);
      std::vector<CHAR16> out(fatSize + 1, 0xAAAA);
      uc->FatToStr(uc, fatSize, exact.data(), out.data());
      break;
    }
    default: {
      UINTN fatSize = op >> 3;
      std::vector<CHAR8> fat(fatSize == 0 ? 1 : fatSize, 0x55);
      uc->StrToFat(uc, a.data(), fatSize, fat.data());
      break;
    }
  }
  return 0;
}
