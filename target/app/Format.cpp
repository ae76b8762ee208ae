// The formatter behind the console: no allocation, bounded by the caller's buffer.
#include "Format.h"

namespace target {
namespace {

// Bounded output shared by all the Put functions. Until Finish runs the text has no terminator.
struct Writer {
  CHAR16* out;
  UINTN capacity;  // including the NUL
  UINTN length;

  // Characters past the buffer are dropped; `length` counts those kept.
  void Put(CHAR16 c) {
    // One place stays reserved for the NUL: a capacity of 4 keeps 3 characters. Written as a sum,
    // the test also holds for capacity 0, where capacity - 1 would wrap.
    if (length + 1 < capacity) out[length++] = c;
  }
  void Finish() {
    if (capacity != 0) out[length] = 0;
  }
};

// The flags and minimum width of one conversion. Text longer than the width is not cut.
struct Field {
  bool zeroPad = false;
  bool leftAlign = false;
  UINTN width = 0;
};

// Zeros are only ever put on the left; padding on the right is spaces, since trailing zeros would
// change a number.
void PutPadded(Writer& w, const Field& field, const CHAR16* text, UINTN textLength) {
  UINTN pad = field.width > textLength ? field.width - textLength : 0;
  if (!field.leftAlign) {
    for (UINTN i = 0; i < pad; ++i) w.Put(field.zeroPad ? u'0' : u' ');
  }
  for (UINTN i = 0; i < textLength; ++i) w.Put(text[i]);
  if (field.leftAlign) {
    for (UINTN i = 0; i < pad; ++i) w.Put(u' ');
  }
}

// Divides *value by `base` (at most 16) and returns the remainder, with 32-bit operations only:
// the IA32 image has no 64-bit division helpers. Works on 16-bit limbs from the top, so each
// partial dividend stays below base * 2^16.
UINT32 DivideInPlace(UINT64* value, UINT32 base) {
  UINT64 quotient = 0;
  UINT32 remainder = 0;
  for (int shift = 48; shift >= 0; shift -= 16) {
    // The remainder is below base, so at most 15, and part stays within 0xFFFFF. For 0x12345
    // (74565) and base 10, the third limb leaves remainder 1, then part is 0x12345, giving
    // quotient 7456 and remainder 5.
    UINT32 part = (remainder << 16) | static_cast<UINT32>((*value >> shift) & 0xFFFF);
    // Each partial quotient fits in 16 bits because the remainder carried in is below base, so the
    // limbs never overlap and OR is enough.
    quotient |= static_cast<UINT64>(part / base) << shift;
    remainder = part % base;
  }
  *value = quotient;
  return remainder;
}

void PutNumber(Writer& w, const Field& field, UINT64 value, UINT32 base, bool upper, bool negative) {
  // The largest 64-bit value has 20 decimal digits; they are produced lowest first and reversed
  // into text.
  CHAR16 digits[24];
  UINTN n = 0;
  const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  // The body runs at least once, so zero prints as "0".
  do {
    digits[n++] = static_cast<CHAR16>(set[DivideInPlace(&value, base)]);
  } while (value != 0);
  CHAR16 text[26];
  UINTN length = 0;
  if (negative && !field.zeroPad) text[length++] = u'-';
  // With zero padding the sign must come before the zeros, so it is written first and uses up one
  // column: -42 under %06d gives "-00042". Under %6d it stays part of the text and gives "   -42".
  if (negative && field.zeroPad) {
    w.Put(u'-');
  }
  while (n > 0) text[length++] = digits[--n];
  Field inner = field;
  if (negative && field.zeroPad && inner.width > 0) --inner.width;
  PutPadded(w, inner, text, length);
}

// Widens the string straight into the writer, without a temporary buffer that would limit its
// length. Padding is spaces even when the zero flag is set.
void PutAscii(Writer& w, const Field& field, const char* s) {
  if (s == nullptr) s = "(null)";
  UINTN length = 0;
  while (s[length] != 0) ++length;
  UINTN pad = field.width > length ? field.width - length : 0;
  if (!field.leftAlign) {
    for (UINTN i = 0; i < pad; ++i) w.Put(u' ');
  }
  // Going through UINT8 maps bytes from 0x80 up to U+0080 to U+00FF; a signed char would be
  // sign-extended to 0xFFxx.
  for (UINTN i = 0; i < length; ++i) w.Put(static_cast<CHAR16>(static_cast<UINT8>(s[i])));
  if (field.leftAlign) {
    for (UINTN i = 0; i < pad; ++i) w.Put(u' ');
  }
}

void PutWide(Writer& w, const Field& field, const CHAR16* s) {
  if (s == nullptr) {
    PutAscii(w, field, nullptr);
    return;
  }
  UINTN length = 0;
  while (s[length] != 0) ++length;
  PutPadded(w, field, s, length);
}

}  // namespace

// Returns null for warnings and for errors outside the table, which makes %r fall back to
// hexadecimal.
const char* StatusName(EFI_STATUS status) {
  static constexpr const char* kErrors[] = {
      "EFI_SUCCESS",          "EFI_LOAD_ERROR",          "EFI_INVALID_PARAMETER", "EFI_UNSUPPORTED",
      "EFI_BAD_BUFFER_SIZE",  "EFI_BUFFER_TOO_SMALL",    "EFI_NOT_READY",         "EFI_DEVICE_ERROR",
      "EFI_WRITE_PROTECTED",  "EFI_OUT_OF_RESOURCES",    "EFI_VOLUME_CORRUPTED",  "EFI_VOLUME_FULL",
      "EFI_NO_MEDIA",         "EFI_MEDIA_CHANGED",       "EFI_NOT_FOUND",         "EFI_ACCESS_DENIED",
      "EFI_NO_RESPONSE",      "EFI_NO_MAPPING",          "EFI_TIMEOUT",           "EFI_NOT_STARTED",
      "EFI_ALREADY_STARTED",  "EFI_ABORTED",             "EFI_ICMP_ERROR",        "EFI_TFTP_ERROR",
      "EFI_PROTOCOL_ERROR",   "EFI_INCOMPATIBLE_VERSION", "EFI_SECURITY_VIOLATION", "EFI_CRC_ERROR"};
  if (status == EFI_SUCCESS) return kErrors[0];
  if (EFI_ERROR(status)) {
    // Without the error bit the code is the table index, so the entries must stay in code order:
    // EFI_NOT_FOUND is error 14 and sits at index 14.
    UINTN code = status & ~EFI_ERROR_BIT;
    if (code >= 1 && code < sizeof(kErrors) / sizeof(kErrors[0])) return kErrors[code];
  }
  return nullptr;
}

UINTN FormatV(CHAR16* out, UINTN capacity, const char* format, va_list args) {
  Writer w{out, capacity, 0};
  for (const char* p = format; *p != 0; ++p) {
    if (*p != '%') {
      w.Put(static_cast<CHAR16>(static_cast<UINT8>(*p)));
      continue;
    }
    ++p;
    Field field;
    // Accepts the flags in any order, repeated or not, and stops at the first other character.
    for (;; ++p) {
      if (*p == '0') {
        field.zeroPad = true;
      } else if (*p == '-') {
        field.leftAlign = true;
      } else {
        break;
      }
    }
    // Left alignment wins over zero padding, as in printf.
    if (field.leftAlign) field.zeroPad = false;
    while (*p >= '0' && *p <= '9') field.width = field.width * 10 + static_cast<UINTN>(*p++ - '0');
    UINTN longs = 0;
    while (*p == 'l') {
      ++longs;
      ++p;
    }
    switch (*p) {
      // A format that ends inside a conversion returns here, because the loop's own increment
      // would step past the terminator.
      case 0:
        w.Finish();
        return w.length;
      case '%':
        w.Put(u'%');
        break;
      case 'c':
        // A character argument is promoted to int when passed through the ellipsis, so it has to
        // be fetched as one. The width is not applied.
        w.Put(static_cast<CHAR16>(va_arg(args, int)));
        break;
      case 's':
        if (longs > 0) {
          PutWide(w, field, va_arg(args, const CHAR16*));
        } else {
          PutAscii(w, field, va_arg(args, const char*));
        }
        break;
      case 'd': {
        // Only "ll" fetches 64 bits; a single "l" reads 32, like none. The caller's argument must
        // match, or the later ones are read from the wrong place.
        INT64 value = longs >= 2 ? va_arg(args, INT64) : va_arg(args, INT32);
        // Adding 1 before negating avoids overflow for the smallest INT64, whose magnitude 2^63
        // does not fit the signed type. For -5 this is -(-4) + 1 = 5.
        UINT64 magnitude = value < 0 ? static_cast<UINT64>(-(value + 1)) + 1 : static_cast<UINT64>(value);
        PutNumber(w, field, magnitude, 10, false, value < 0);
        break;
      }
      case 'u':
      case 'x':
      case 'X': {
        UINT64 value = longs >= 2 ? va_arg(args, UINT64) : va_arg(args, UINT32);
        PutNumber(w, field, value, *p == 'u' ? 10 : 16, *p == 'X', false);
        break;
      }
      case 'p': {
        UINTN value = reinterpret_cast<UINTN>(va_arg(args, VOID*));
        // Pointers ignore the field in the format and get at least 8 digits: 0x1234 prints as
        // 0x00001234. Longer values keep all their digits.
        Field hex{true, false, 8};
        w.Put(u'0');
        w.Put(u'x');
        PutNumber(w, hex, value, 16, true, false);
        break;
      }
      case 'r': {
        EFI_STATUS status = va_arg(args, EFI_STATUS);
        const char* name = StatusName(status);
        if (name != nullptr) {
          PutAscii(w, field, name);
        } else {
          Field hex{true, false, 8};
          w.Put(u'0');
          w.Put(u'x');
          PutNumber(w, hex, status, 16, true, false);
        }
        break;
      }
      default:  // an unknown conversion is shown as written
        // Flags, width and "l" before the character are not repeated, and no argument is consumed.
        w.Put(u'%');
        w.Put(static_cast<CHAR16>(static_cast<UINT8>(*p)));
        break;
    }
  }
  w.Finish();
  return w.length;
}

// Returns the characters kept, not the length the full text would have had.
UINTN Format(CHAR16* out, UINTN capacity, const char* format, ...) {
  va_list args;
  va_start(args, format);
  UINTN n = FormatV(out, capacity, format, args);
  va_end(args);
  return n;
}

}  // namespace target
