// dmpstore and setvar: the variables, through the runtime services, decoded where their format
// is known (language codes, device paths, strings of the boot manager).
#include <algorithm>

#include "efi/GlobalVariable.h"
#include "platform/core/DevicePathUtil.h"
#include "platform/core/GuidNames.h"
#include "platform/shell/Shell.h"

namespace fwp::shell {
namespace {

// A variable is identified by name and GUID together: two vendors can use the same name, so a name
// alone may match several entries.
struct VariableName {
  std::u16string name;
  EFI_GUID guid;
};

// Walks the store with GetNextVariableName, which reads the previous name and GUID from the same
// buffers it fills. Both must therefore survive from one pass to the next; the empty name they
// start with asks for the first variable. An error ends the walk, and what was collected so far is
// returned.
std::vector<VariableName> AllVariables(Shell& s) {
  std::vector<VariableName> out;
  std::vector<CHAR16> name(64, 0);
  EFI_GUID guid{};
  // Bounded: a store that never says EFI_NOT_FOUND cannot keep the shell here.
  for (size_t n = 0; n < 4096; ++n) {
    UINTN size = name.size() * sizeof(CHAR16);
    EFI_STATUS status = s.Rt()->GetNextVariableName(&size, name.data(), &guid);
    if (status == EFI_BUFFER_TOO_SMALL && size <= 65536) {
      // Growing the vector keeps the previous name in it, so the retry continues from the same
      // variable.
      name.resize(size / sizeof(CHAR16) + 1, 0);
      // A retry doesn't count towards the bound. At n = 0 this wraps around, and the loop's ++n
      // brings it back to 0.
      --n;
      continue;
    }
    if (status != EFI_SUCCESS) break;
    std::u16string text(reinterpret_cast<const char16_t*>(name.data()), size / sizeof(CHAR16));
    // Cutting at the first NUL gives the right name whether size still holds the buffer's size or
    // the length of the name with its terminator.
    text = text.substr(0, text.find(u'\0'));
    out.push_back({text, guid});
  }
  return out;
}

std::string Attributes(UINT32 a) {
  std::string out;
  if (a & EFI_VARIABLE_NON_VOLATILE) out += "NV|";
  if (a & EFI_VARIABLE_BOOTSERVICE_ACCESS) out += "BS|";
  if (a & EFI_VARIABLE_RUNTIME_ACCESS) out += "RT|";
  // Bits above the three named ones are reported together: 0x27 gives "NV|BS|RT|other".
  if (a & ~7u) out += "other|";
  if (out.empty()) return "none";
  out.pop_back();
  return out;
}

bool Printable(const std::vector<uint8_t>& d) {
  return !d.empty() && std::all_of(d.begin(), d.end(), [](uint8_t c) { return c >= 0x20 && c < 0x7F; });
}

// Prints at most limit bytes, 16 to a row, as hex and then as text with dots for unprintable
// bytes. Empty data prints nothing.
void HexDump(Shell& s, const std::vector<uint8_t>& data, size_t limit) {
  size_t shown = std::min(data.size(), limit);
  for (size_t at = 0; at < shown; at += 16) {
    std::string hex, text;
    for (size_t i = at; i < at + 16; ++i) {
      char b[4];
      if (i < shown) {
        std::snprintf(b, sizeof b, "%02X ", data[i]);
        text += (data[i] >= 0x20 && data[i] < 0x7F) ? static_cast<char>(data[i]) : '.';
      } else {
        // Pads a short last row so its text column lines up: with 18 bytes, the second row has 2
        // values and 14 blanks.
        std::snprintf(b, sizeof b, "   ");
      }
      hex += b;
    }
    s.Printf("    %04zX: %s %s\n", at, hex.c_str(), text.c_str());
  }
  if (shown < data.size()) s.Printf("    ... %zu more bytes (dmpstore <name> shows them all)\n", data.size() - shown);
}

// The decoded form of a variable whose format is known; false when there is none.
bool Decode(Shell& s, const VariableName& v, const std::vector<uint8_t>& data) {
  const std::u16string& n = v.name;
  // The names below have a known format only under the global GUID; a vendor's own "Lang" goes to
  // the hex dump.
  bool global = SameGuid(v.guid, EFI_GLOBAL_VARIABLE);
  if (global && (n == u"Lang" || n == u"LangCodes" || n == u"BackupLang")) {
    // Codes are three letters each with no separator, so "engfra" prints as "eng fra". Empty data
    // fails Printable and is left to the hex dump.
    if (data.size() % 3 != 0 || !Printable(data)) return false;
    std::string codes;
    for (size_t i = 0; i < data.size(); i += 3) codes += (i ? " " : "") + std::string(data.begin() + i, data.begin() + i + 3);
    s.Printf("    language code%s: %s\n", data.size() > 3 ? "s" : "", codes.c_str());
    return true;
  }
  if (global && (n == u"PlatformLang" || n == u"PlatformLangCodes")) {
    std::string text(data.begin(), data.end());
    // Without a NUL, find returns npos and substr keeps the whole text.
    text = text.substr(0, text.find('\0'));
    s.Printf("    languages: %s\n", text.c_str());
    return true;
  }
  bool pathList = global && (n == u"ConIn" || n == u"ConOut" || n == u"ErrOut" || n == u"ConInDev" ||
                             n == u"ConOutDev" || n == u"ErrOutDev");
  if (pathList) {
    // A multi-instance device path: instances end in an end-instance node, the whole in an end node.
    size_t at = 0, instances = 0;
    while (at + 4 <= data.size() && instances < 64) {
      size_t start = at;
      bool ended = false, broken = false;
      while (at + 4 <= data.size()) {
        uint8_t type = data[at], sub = data[at + 1];
        // The node length is little-endian and includes the 4-byte header: 0C 00 is a node of 12
        // bytes.
        uint16_t len = static_cast<uint16_t>(data[at + 2] | (data[at + 3] << 8));
        // A length below 4 can't cover the node's own header, and 0 would leave the walk on the
        // same node for good. The second test keeps the slice taken below inside data.
        if (len < 4 || at + len > data.size()) {
          broken = true;
          break;
        }
        at += len;
        if (type == 0x7F) {
          // Type 7F closes an instance; only subtype FF closes the whole path. After 7F 01 04 00
          // the outer loop goes on to the next instance.
          ended = sub == 0xFF;
          break;
        }
      }
      if (broken) {
        s.Print("    (a device path node runs past the variable's end)\n");
        return true;
      }
      // Text of this instance: copy it with an end node of its own.
      std::vector<uint8_t> one(data.begin() + start, data.begin() + at);
      if (one.size() >= 4) one.resize(one.size() - 4);
      one.insert(one.end(), {0x7F, 0xFF, 0x04, 0x00});
      s.Printf("    %s\n", DevicePathToText(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(one.data())).c_str());
      ++instances;
      if (ended) break;
    }
    return true;
  }
  // With a size other than 2 these fall through to the hex dump. The bytes 05 00 print as 5.
  if (global && (n == u"Timeout" || n == u"BootCurrent" || n == u"BootNext") && data.size() == 2) {
    s.Printf("    %u\n", data[0] | (data[1] << 8));
    return true;
  }
  if (global && n == u"BootOrder" && data.size() % 2 == 0) {
    std::string list;
    for (size_t i = 0; i < data.size(); i += 2) {
      char b[8];
      // Each entry is a little-endian 16-bit number: 01 00 0A 00 prints as "Boot0001 000A".
      std::snprintf(b, sizeof b, "%s%04X", i ? " " : "", data[i] | (data[i + 1] << 8));
      list += b;
    }
    s.Printf("    Boot%s\n", list.c_str());
    return true;
  }
  return false;
}

// Tries with 256 bytes and, if that is too small, once more with the size the service reported. On
// failure the result is empty, so callers must check status to tell that from an empty variable.
std::vector<uint8_t> Read(Shell& s, const VariableName& v, UINT32* attributes, EFI_STATUS* status) {
  std::vector<uint8_t> data(256);
  UINTN size = data.size();
  std::u16string name = v.name;
  *status = s.Rt()->GetVariable(reinterpret_cast<const CHAR16*>(name.c_str()), &v.guid, attributes, &size, data.data());
  if (*status == EFI_BUFFER_TOO_SMALL) {
    data.resize(size);
    *status = s.Rt()->GetVariable(reinterpret_cast<const CHAR16*>(name.c_str()), &v.guid, attributes, &size, data.data());
  }
  data.resize(*status == EFI_SUCCESS ? size : 0);
  return data;
}

void Dmpstore(Shell& s, const Args& args) {
  if (args.size() > 1) return s.Usage(*s.Find("dmpstore"));
  std::u16string wanted = args.empty() ? u"" : Widen(args[0]);
  size_t shown = 0;
  for (const VariableName& v : AllVariables(s)) {
    if (!wanted.empty() && v.name != wanted) continue;
    UINT32 attributes = 0;
    EFI_STATUS status;
    std::vector<uint8_t> data = Read(s, v, &attributes, &status);
    // Counted before the status check, so a variable that exists but can't be read isn't also
    // reported as missing.
    ++shown;
    if (status != EFI_SUCCESS) {
      s.Printf("%s %s: %s\n", Narrow(v.name).c_str(), GuidName(v.guid).c_str(), StatusText(status).c_str());
      continue;
    }
    s.Printf("%s  %s  %s  %zu bytes\n", Narrow(v.name).c_str(), GuidName(v.guid).c_str(), Attributes(attributes).c_str(),
             data.size());
    // The full listing cuts each dump at 64 bytes; asking for one name raises that to 65536.
    if (!Decode(s, v, data)) HexDump(s, data, wanted.empty() ? 64 : 65536);
  }
  if (shown == 0) {
    if (wanted.empty()) s.Print("no variables\n");
    else s.Error("dmpstore", "no variable named " + args[0]);
  }
}

// setvar NAME [-guid GUID] [-nv] [-bs] [-rt] (=HEXBYTES | "text" | -delete)
void Setvar(Shell& s, const Args& args) {
  const Command& self = *s.Find("setvar");
  if (args.empty()) return s.Usage(self);
  std::u16string name = Widen(args[0]);
  std::optional<EFI_GUID> guid;
  UINT32 attributes = 0;
  bool attributesGiven = false, remove = false, valueGiven = false;
  std::vector<uint8_t> value;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-guid") {
      if (i + 1 >= args.size()) return s.Usage(self);
      guid = ParseGuid(args[++i]);
      if (!guid) return s.Error("setvar", "not a GUID: " + args[i]);
    } else if (a == "-nv" || a == "-bs" || a == "-rt") {
      attributes |= a == "-nv" ? EFI_VARIABLE_NON_VOLATILE : a == "-bs" ? EFI_VARIABLE_BOOTSERVICE_ACCESS
                                                                         : EFI_VARIABLE_RUNTIME_ACCESS;
      attributesGiven = true;
    } else if (a == "-delete") {
      remove = true;
    } else if (!a.empty() && a[0] == '=') {
      // The '=' isn't a digit, hence size - 1: "=0A1B" has four digits and gives the bytes 0A and
      // 1B.
      if (valueGiven || (a.size() - 1) % 2 != 0) return s.Error("setvar", "=HEX needs pairs of hex digits");
      for (size_t k = 1; k < a.size(); k += 2) {
        uint64_t byte;
        if (!ParseNumber("0x" + a.substr(k, 2), 0xFF, &byte)) return s.Error("setvar", "not hex: " + a.substr(k, 2));
        value.push_back(static_cast<uint8_t>(byte));
      }
      valueGiven = true;
    } else if (!valueGiven && i == args.size() - 1) {
      value.assign(a.begin(), a.end());  // text, as its bytes
      valueGiven = true;
    } else {
      return s.Error("setvar", "unexpected '" + a + "' (" + self.usage + ")");
    }
  }
  if (name.empty()) return s.Error("setvar", "the name is empty");
  if (remove && valueGiven) return s.Error("setvar", "-delete takes no value");
  // Without -guid, the variable of that name that exists (else the global GUID).
  if (!guid) {
    for (const VariableName& v : AllVariables(s)) {
      if (v.name == name) {
        // The first match in the store's order wins; when vendors share a name, -guid picks the
        // other one.
        guid = v.guid;
        break;
      }
    }
    if (!guid) guid = EFI_GLOBAL_VARIABLE;
  }
  UINT32 current = 0;
  EFI_STATUS readStatus;
  // Read before any write: the result is what gets shown when no value is given, and supplies the
  // attributes to keep otherwise.
  std::vector<uint8_t> before = Read(s, {name, *guid}, &current, &readStatus);
  // Attribute flags without a value change nothing; the variable is only shown.
  if (!valueGiven && !remove) {
    if (readStatus != EFI_SUCCESS) return s.Error("setvar", "no variable " + args[0]);
    s.Printf("%s  %s  %s  %zu bytes\n", args[0].c_str(), GuidName(*guid).c_str(), Attributes(current).c_str(), before.size());
    HexDump(s, before, 65536);
    return;
  }
  if (!attributesGiven) {
    // An existing variable keeps its attributes, because UEFI's SetVariable rejects a write whose
    // attributes differ from the stored ones.
    attributes = readStatus == EFI_SUCCESS ? current
                                           : EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                                 EFI_VARIABLE_RUNTIME_ACCESS;
  }
  if (remove) value.clear();
  // For -delete the size is 0 and the data null, which SetVariable takes as a request to remove
  // the variable.
  EFI_STATUS status = s.Rt()->SetVariable(reinterpret_cast<const CHAR16*>(name.c_str()), &*guid, attributes,
                                          value.size(), value.empty() ? nullptr : value.data());
  if (status != EFI_SUCCESS) return s.Error("setvar", "SetVariable: " + StatusText(status));
  if (remove) s.Printf("deleted %s\n", args[0].c_str());
  else s.Printf("%s = %zu bytes, %s\n", args[0].c_str(), value.size(), Attributes(attributes).c_str());
}

}  // namespace

// Dmpstore and Setvar look themselves up with Find under these names and dereference the result,
// so a rename here must be made there too.
std::vector<Command> VariableCommands() {
  return {
      {"dmpstore", "[name]", "the variables, decoded where their format is known", Dmpstore},
      {"setvar", "name [-guid G] [-nv] [-bs] [-rt] [=HEX | text | -delete]",
       "show, set (=hex bytes or text) or delete a variable", Setvar},
  };
}

}  // namespace fwp::shell
