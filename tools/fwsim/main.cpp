// fwsim: boots the twenty driver images on the hosted default machine and reports what they did.
// Every mistake in the command line or in an input file is one line on stderr and exit status 2
// before anything boots; the exit status of a boot says whether it went as expected (ExitCodes.h).
#include <CLI/CLI.hpp>
#include <algorithm>
#include <filesystem>
#include <iostream>

#include "ExitCodes.h"
#include "Report.h"
#include "Suggest.h"
#include "console/ConsoleCommand.h"
#include "platform/board/SettingsCatalog.h"
#include "platform/board/SystemBoot.h"
#include "platform/core/AtomicFile.h"
#include "platform/core/Platform.h"

namespace {

// CLI11 writes into these fields through references bound in main, so the object has to outlive
// the parse. An empty string or list means the option was not given.
struct BootOptions {
  std::string reportFile;
  std::vector<std::string> assignments;
  std::string machineFile;
  std::vector<std::string> only;
  std::string imageDir;
  std::string variablesFile;
  bool quiet = false;
  bool echo = false;
};

// One line on stderr; the status to return.
int Refuse(const std::string& line) {
  std::cerr << "fwsim: " << line << "\n";
  return fwsim::kExitUsage;
}

// CLI11's messages, made one line each.
std::string OneLine(std::string text) {
  // Inner line breaks become spaces, and the loop below strips what a final one leaves: "a",
  // break, "b", break ends as "a b".
  std::replace(text.begin(), text.end(), '\n', ' ');
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// The images directory and --only, checked before the boot: empty, or the line to refuse with.
std::string CheckImages(const BootOptions& o) {
  const std::string dir = fwp::Dispatcher::ImageDir();
  std::error_code ec;
  // The error_code form reports a failed lookup as false instead of throwing; this runs outside
  // main's try block.
  if (!std::filesystem::is_directory(dir, ec)) return "--images: " + dir + " is not a directory";
  size_t built = 0;
  for (const std::string& name : fwp::BootOrder()) built += fwp::Dispatcher::ImageBuilt(name) ? 1 : 0;
  // One built image is enough to go on. Missing ones are refused only when --only names them.
  if (built == 0) return dir + " holds none of the driver images (<Name>.so); build them with ./fw build";
  const std::vector<std::string>& known = fwp::BootOrder();
  for (const std::string& name : o.only) {
    if (std::find(known.begin(), known.end(), name) == known.end()) {
      return "--only: no image is named '" + name + "'" + fwsim::DidYouMean(name, known);
    }
    if (!fwp::Dispatcher::ImageBuilt(name)) {
      return "--only: " + name + " is not built (no " + fwp::Dispatcher::ImagePath(name) + ")";
    }
  }
  for (const std::string& name : known) {
    // With --only, a broken image that was not asked for does not stop the run; without it every
    // built image has to load.
    if (!o.only.empty() && std::find(o.only.begin(), o.only.end(), name) == o.only.end()) continue;
    std::string error;
    if (fwp::Dispatcher::ImageBuilt(name) && !fwp::Dispatcher::ImageLoads(name, &error)) return "image " + name + ": " + error;
  }
  return {};
}

// The exit status of a boot that ran, with the reason on stderr when it is not 0.
int BootStatus(fwsim::ReportContext& c) {
  // Checked in this order: a reset, a failed image, an unclaimed access. The first that applies
  // decides the status and is the one reason printed, so a boot that was reset says nothing of its
  // failed images.
  for (const fwp::ResetRecord& r : c.platform.Resets()) {
    std::cerr << "fwsim: the machine was reset during the boot (" << fwsim::StatusName(r.status) << ")\n";
    return fwsim::kExitReset;
  }
  for (auto& image : c.boot.Images().Images()) {
    // Images that never started are not judged here, and kRanOnceUnload does not count as a
    // failure.
    if (image->started && EFI_ERROR(image->status) && image->status != fwp::kRanOnceUnload) {
      std::cerr << "fwsim: image " << image->name << " returned " << fwsim::StatusName(image->status) << "\n";
      return fwsim::kExitImageFailed;
    }
  }
  const auto& unclaimed = c.platform.Hardware().UnclaimedMemory();
  if (!unclaimed.empty()) {
    std::cerr << "fwsim: " << unclaimed.size() << " memory access(es) reached addresses nothing claims, the first a "
              << (unclaimed[0].dir == fwp::Dir::Read ? "read" : "write") << " at " << fwsim::Hex(unclaimed[0].address, 8)
              << " (see the machine section)\n";
    return fwsim::kExitUnclaimed;
  }
  return fwsim::kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"fwsim: the hosted simulator of the firmware drivers"};
  app.require_subcommand(1);
  app.footer(fwsim::kExitCodesHelp);

  auto* boot = app.add_subcommand("boot", "boot every built image on the default machine and print a report");
  boot->footer(std::string("Machine settings (--set key=value, or a --machine file); key, default, meaning:\n") +
               fwp::SettingsHelp() + "\n" + fwsim::kExitCodesHelp);
  BootOptions o;
  boot->add_option("--report", o.reportFile, "also write the report as JSON to this file");
  boot->add_option("--set", o.assignments, "machine setting key=value (repeatable), e.g. sb.DeviceEnables=0x3F");
  boot->add_option("--machine", o.machineFile, "JSON file of machine settings");
  boot->add_option("--only", o.only, "run only these images (repeatable)");
  boot->add_option("--images", o.imageDir, "directory of the host images (default: the build's images/)");
  boot->add_option("--variables", o.variablesFile,
                   "keep non-volatile variables in this JSON file: read before the boot, written after it");
  boot->add_flag("--quiet", o.quiet, "print nothing on stdout: no text report (errors still go to stderr)");
  boot->add_flag("--echo-console", o.echo, "copy console and error-console output to this terminal as it happens");
  fwsim::ReportSections sections = fwsim::CreateReportSections();
  // Has to come before the parse and before the lookup below: main itself adds neither
  // --render-text nor --png.
  for (auto& section : sections) section->AddOptions(*boot);
  if (CLI::Option* text = boot->get_option_no_throw("--render-text"); text != nullptr) {
    // Each needs the other, so giving just one is a parse error. When either option does not exist
    // there is nothing to tie.
    if (CLI::Option* png = boot->get_option_no_throw("--png"); png != nullptr) {
      text->needs(png);
      png->needs(text);
    }
  }

  fwsim::ConsoleCommand console(app);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Help arrives as an exception with exit code 0 and is printed by CLI11; real mistakes go on
    // to Refuse and get kExitUsage in place of CLI11's own codes.
    if (e.get_exit_code() == 0) return app.exit(e);  // --help
    return Refuse(OneLine(e.what()) + " (fwsim " + (boot->parsed() ? "boot " : "") + "--help lists the options)");
  }
  // The console command takes over here, so none of the boot checks below apply to it.
  if (console.Parsed()) return console.Run();

  if (!o.imageDir.empty()) setenv("FW_IMAGE_DIR", o.imageDir.c_str(), 1);
  fwp::Settings settings;
  std::string error;
  // The file is read before the --set assignments are parsed, so the command line is applied on
  // top of it.
  if (!o.machineFile.empty() && !settings.LoadFile(o.machineFile, &error)) return Refuse("--machine " + error);
  for (const std::string& a : o.assignments) {
    if (!settings.Parse(a)) return Refuse("--set expects key=value, got '" + a + "'");
  }
  if (std::string key = settings.UnknownKey(); !key.empty()) {
    return Refuse("no machine setting is named '" + key + "'" + fwsim::DidYouMean(key, fwp::SettingKeys()) +
                  " (fwsim boot --help lists them)");
  }
  for (const auto& [key, value] : settings.All()) {
    if (std::string why = settings.Problem(key); !why.empty()) return Refuse(why);
  }
  if (std::string why = CheckImages(o); !why.empty()) return Refuse(why);
  // Tested before the boot, so an output path found unwritable costs no run. The address
  // comparison below tells which option the path came from.
  for (const std::string* out : {&o.reportFile, &o.variablesFile}) {
    if (out->empty()) continue;
    if (std::string why = fwp::WhyNotWritable(*out); !why.empty()) {
      return Refuse((out == &o.reportFile ? "--report " : "--variables ") + *out + ": " + why);
    }
  }

  int status = fwsim::kExitOk;
  try {
    fwp::PlatformOptions options;
    options.echoConsoles = o.echo;
    fwp::Platform platform(options);
    if (!o.variablesFile.empty() && !platform.Variables().LoadFile(o.variablesFile, &error)) {
      return Refuse("--variables " + error);
    }
    fwp::SystemBoot system(platform, settings);
    system.Run(o.only);
    bool outputFailed = false;
    if (!o.variablesFile.empty() && !platform.Variables().SaveFile(o.variablesFile, &error)) {
      // A failed save is noted and the run goes on, so the report is still built and written; the
      // status shows the failure at the end.
      std::cerr << "fwsim: --variables " << error << "\n";
      outputFailed = true;
    }
    fwsim::ReportContext context{platform, system};
    nlohmann::json report = fwsim::BuildReport(sections, context);
    if (!o.quiet) fwsim::PrintReport(sections, context, report, std::cout);
    if (!o.reportFile.empty() && !fwp::WriteFileAtomically(o.reportFile, report.dump(2) + "\n", &error)) {
      std::cerr << "fwsim: --report " << error << "\n";
      outputFailed = true;
    }
    // The compound assignment has no short circuit: AfterBoot runs for every section, even after
    // an earlier output failed.
    for (auto& section : sections) outputFailed |= section->AfterBoot(context) != 0;
    std::cout.flush();
    // An output failure outranks the boot's own result, and BootStatus is then not called, so its
    // reason does not reach stderr. The flush before this puts the report out ahead of that
    // reason.
    status = outputFailed ? fwsim::kExitOutput : BootStatus(context);
  } catch (const std::invalid_argument& e) {
    // An invalid_argument from anywhere in the block ends as a usage refusal; other exceptions are
    // not caught here.
    return Refuse(e.what());
  }
  return status;
}
