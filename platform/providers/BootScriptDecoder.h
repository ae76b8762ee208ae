// Decodes S3 boot script images (the closed tables of the boot script recorder) and the open
// entries of a table, for reports, the shell and tests. Every walk is bounded by the image's
// own length; malformed input yields an error entry instead of a read past the end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fwp {

struct ScriptEntry {
  uint16_t opCode = 0;
  uint8_t length = 0;
  size_t offset = 0;  // within the image
  uint32_t width = 0;
  uint32_t unit = 0;
  uint64_t address = 0;
  uint32_t count = 0;
  std::vector<uint64_t> values;  // write data, or {Data, DataMask}, or SMBus bytes
  uint64_t duration = 0;         // stall
  uint64_t entryPoint = 0;       // dispatch
  uint32_t operation = 0;        // SMBus
  uint8_t pecCheck = 0;
  std::string error;             // set when the entry could not be decoded
};

struct ScriptImage {
  uint32_t tableLength = 0;
  std::vector<ScriptEntry> entries;  // without the header and end entries
  bool terminated = false;           // an end entry was found where TableLength says
  std::string error;
};

// `size` is how many bytes may be read (the image's TableLength is checked against it).
ScriptImage DecodeScriptImage(const uint8_t* image, size_t size);
// One entry at `bytes` (no more than `size` readable).
ScriptEntry DecodeScriptEntry(const uint8_t* bytes, size_t size);
std::string ScriptOpcodeName(uint16_t opCode);
// "MEM_WRITE   width=Uint32 addr=0xE00D8114 count=1 data=[0x00000000]"
std::string FormatScriptEntry(const ScriptEntry& e);

}  // namespace fwp
