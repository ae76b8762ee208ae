// The tables of a simulated boot, dumped with `fwsim boot --acpi-dump` and read back by the
// standard ACPI disassembler: every description table must disassemble without a checksum or
// structure complaint. The RSDPs, which the disassembler does not take from a file, are checked
// here against the report.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "acpi/AcpiTables.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Runs the command through the shell with stderr folded into stdout, so a tool's complaints end up
// in the returned text. *status gets the raw pclose value, which is 0 only for a clean exit and
// otherwise is not the plain exit code; it is -1 when the pipe cannot be opened.
std::string Shell(const std::string& command, int* status) {
  std::string output;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) {
    *status = -1;
    return output;
  }
  std::array<char, 4096> buffer;
  size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output.append(buffer.data(), n);
  *status = pclose(pipe);
  return output;
}

// A file that cannot be opened gives an empty vector rather than an error, so callers assert the
// size before they index into it.
Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Adds modulo 256, as ACPI checksums do: 0xF0 + 0x10 wraps to 0, which counts as valid. A length
// beyond the end of b stops at the last byte.
uint8_t Sum(const Bytes& b, size_t length) {
  uint8_t sum = 0;
  for (size_t i = 0; i < length && i < b.size(); ++i) sum = static_cast<uint8_t>(sum + b[i]);
  return sum;
}

class AcpiDumpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/fw-acpi-dump-XXXXXX";
    // mkdtemp replaces the X's in place, so pattern has to be a writable array and dir can only be
    // set afterwards.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    int status = 0;
    std::string output = Shell(std::string("'") + FW_FWSIM + "' boot --quiet --acpi-dump '" + dir.string() +
                                 "' --report '" + (dir / "report.json").string() + "'",
                             &status);
    ASSERT_EQ(status, 0) << output;
    std::ifstream in(dir / "report.json");
    report = nlohmann::json::parse(in);
    ASSERT_TRUE(report["acpi"]["protocol_installed"].get<bool>());
  }
  // Also runs when an assertion in SetUp fails, so a failed boot leaves no directory behind.
  void TearDown() override { fs::remove_all(dir); }

  fs::path dir;
  nlohmann::json report;
};

TEST_F(AcpiDumpTest, EveryDescriptionTableDisassemblesWithoutComplaint) {
  // Anything the disassembler says about checksums, lengths or malformed structures.
  const std::regex complaint("warning|error|invalid|incorrect|mismatch|\\*\\*\\*\\*|does not contain",
                             std::regex::icase);
  std::vector<std::string> signatures;
  size_t tables = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    // The extension test also keeps out report.json and the .dsl files that this loop itself adds
    // to the directory while iterating over it.
    if (entry.path().extension() != ".dat" || name.rfind("rsdp-", 0) == 0) continue;
    ++tables;
    SCOPED_TRACE(name);
    int status = 0;
    // The && turns a failed cd into a nonzero status instead of running the disassembler in the
    // wrong directory.
    std::string output = Shell(std::string("cd '") + dir.string() + "' && '" + FW_IASL + "' -vs -d '" + name + "'", &status);
    EXPECT_EQ(status, 0) << output;
    EXPECT_FALSE(std::regex_search(output, complaint)) << output;
    EXPECT_NE(output.find("Binary file appears to be a valid ACPI table"), std::string::npos) << output;
    fs::path dsl = entry.path();
    dsl.replace_extension(".dsl");
    ASSERT_TRUE(fs::exists(dsl)) << output;
    std::ifstream in(dsl);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The listing is searched as well as the console output, so a complaint written only into the
    // .dsl still fails the test.
    EXPECT_FALSE(std::regex_search(text, complaint)) << "in " << dsl.filename();

    Bytes bytes = ReadFile(entry.path());
    // Eight bytes cover the signature and the Length at offset 4, which are read next.
    ASSERT_GE(bytes.size(), 8u);
    uint32_t length;
    std::memcpy(&length, bytes.data() + 4, 4);
    EXPECT_EQ(length, bytes.size()) << "the file is the table, its Length long";
    signatures.push_back(std::string(reinterpret_cast<char*>(bytes.data()), 4));
    // The disassembler stops quietly at a MADT entry that runs past the table: walk them here.
    if (signatures.back() == "APIC") {
      // Byte 1 of each entry is its length: an 8-byte entry at 44 leads to 52. A length below 2
      // ends the walk, since 0 would loop forever. Stopping early or overshooting both leave a
      // position different from the table size.
      size_t at = sizeof(EFI_ACPI_MULTIPLE_APIC_DESCRIPTION_TABLE_HEADER);
      while (at + 2 <= bytes.size() && bytes[at + 1] >= 2) at += bytes[at + 1];
      EXPECT_EQ(at, bytes.size()) << "MADT entries end exactly at the table's end";
    }
  }
  std::sort(signatures.begin(), signatures.end());
  // Sorting removes the dependence on directory order. FACP and RSDT appear twice because the 1.0
  // and 2.0 sets each have their own.
  EXPECT_EQ(signatures, (std::vector<std::string>{"APIC", "DSDT", "FACP", "FACP", "FACS", "HPET", "MCFG", "RSDT",
                                                  "RSDT", "XSDT"}));
  EXPECT_EQ(tables, 10u);
}

TEST_F(AcpiDumpTest, TheRsdpsCarryValidChecksumsAndNameTheDumpedRootTables) {
  Bytes v1 = ReadFile(dir / "rsdp-1.0.dat");
  Bytes v2 = ReadFile(dir / "rsdp-2.0.dat");
  ASSERT_EQ(v1.size(), 20u);
  ASSERT_EQ(v2.size(), 36u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(v1.data()), 8), "RSD PTR ");
  EXPECT_EQ(Sum(v1, 20), 0);
  // The first 20 bytes of a 2.0 RSDP have a checksum of their own, and the extended one covers all
  // 36, so both sums must be zero.
  EXPECT_EQ(Sum(v2, 20), 0);
  EXPECT_EQ(Sum(v2, 36), 0);
  EXPECT_EQ(v1[15], 0);
  EXPECT_EQ(v2[15], 2);
  // Formats a little-endian field the way the report writes addresses, with at least eight
  // uppercase digits: 0x7F000 becomes 0x0007F000. Starting from zero keeps the upper half clear
  // when only 4 bytes are copied.
  auto address = [](const Bytes& b, size_t offset, size_t size) {
    uint64_t value = 0;
    std::memcpy(&value, b.data() + offset, size);
    char text[24];
    std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(value));
    return std::string(text);
  };
  EXPECT_EQ(address(v1, 16, 4), report["acpi"]["rsdt_v1"]["address"].get<std::string>());
  EXPECT_EQ(address(v2, 16, 4), report["acpi"]["rsdt_v2"]["address"].get<std::string>());
  EXPECT_EQ(address(v2, 24, 8), report["acpi"]["xsdt"]["address"].get<std::string>());
  // The dumped root tables list the dumped tables at the addresses the report gives.
  Bytes rsdt = ReadFile(dir / "rsdt-1.0.dat");
  // A 36-byte header plus 4 bytes per entry, so three entries make 48. This must be an assertion,
  // because the loop below reads at offsets derived from the report's count.
  ASSERT_EQ(rsdt.size(), 36 + 4 * report["acpi"]["rsdt_v1"]["entries"].size());
  for (size_t i = 0; i < report["acpi"]["rsdt_v1"]["entries"].size(); ++i) {
    EXPECT_EQ(address(rsdt, 36 + 4 * i, 4), report["acpi"]["rsdt_v1"]["entries"][i]["address"].get<std::string>());
  }
}

}  // namespace
