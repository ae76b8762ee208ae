// fwsim: boots the twenty driver images on the hosted default machine and reports what they did.
#include <CLI/CLI.hpp>
#include <fstream>
#include <iostream>

#include "Report.h"
#include "platform/board/SystemBoot.h"
#include "platform/core/Platform.h"

int main(int argc, char** argv) {
  CLI::App app{"fwsim: the hosted simulator of the firmware drivers"};
  app.require_subcommand(1);

  auto* boot = app.add_subcommand("boot", "boot every built image on the default machine and print a report");
  std::string reportFile;
  std::vector<std::string> assignments;
  std::string machineFile;
  std::vector<std::string> only;
  std::string imageDir;
  std::string variablesFile;
  bool quiet = false;
  bool echo = false;
  boot->add_option("--report", reportFile, "also write the report as JSON to this file");
  boot->add_option("--set", assignments, "machine setting key=value (repeatable), e.g. sb.DeviceEnables=0x3F");
  boot->add_option("--machine", machineFile, "JSON file of machine settings");
  boot->add_option("--only", only, "run only these images (repeatable)");
  boot->add_option("--images", imageDir, "directory of the host images (default: the build's images/)");
  boot->add_option("--variables", variablesFile,
                   "keep non-volatile variables in this JSON file: read before the boot, written after it");
  boot->add_flag("--quiet", quiet, "print no text report");
  boot->add_flag("--echo-console", echo, "copy console and error-console output to this terminal as it happens");
  fwsim::ReportSections sections = fwsim::CreateReportSections();
  for (auto& section : sections) section->AddOptions(*boot);

  CLI11_PARSE(app, argc, argv);

  if (!imageDir.empty()) setenv("FW_IMAGE_DIR", imageDir.c_str(), 1);
  fwp::Settings settings;
  if (!machineFile.empty()) {
    std::string error;
    if (!settings.LoadFile(machineFile, &error)) {
      std::cerr << "fwsim: " << error << "\n";
      return 2;
    }
  }
  for (const std::string& a : assignments) {
    if (!settings.Parse(a)) {
      std::cerr << "fwsim: --set expects key=value, got '" << a << "'\n";
      return 2;
    }
  }

  try {
    fwp::PlatformOptions options;
    options.echoConsoles = echo;
    fwp::Platform platform(options);
    if (!variablesFile.empty()) platform.Variables().LoadFile(variablesFile);
    fwp::SystemBoot system(platform, settings);
    system.Run(only);
    if (!variablesFile.empty()) platform.Variables().SaveFile(variablesFile);
    fwsim::ReportContext context{platform, system};
    nlohmann::json report = fwsim::BuildReport(sections, context);
    if (!quiet) fwsim::PrintReport(sections, context, report, std::cout);
    if (!reportFile.empty()) {
      std::ofstream out(reportFile);
      if (!out) {
        std::cerr << "fwsim: cannot write " << reportFile << "\n";
        return 2;
      }
      out << report.dump(2) << "\n";
    }
    int failed = 0;
    for (auto& section : sections) failed |= section->AfterBoot(context);
    for (const std::string& key : system.Config().Unused()) {
      std::cerr << "fwsim: warning: no part of the machine reads the setting '" << key << "'\n";
    }
    if (failed != 0) return 1;
  } catch (const std::invalid_argument& e) {
    std::cerr << "fwsim: " << e.what() << "\n";
    return 2;
  }
  return 0;
}
