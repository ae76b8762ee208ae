#include "console/ConsoleCommand.h"

#include <algorithm>
#include <utility>
#include <chrono>
#include <csignal>
#include <cstring>
#include <iostream>
#include <unistd.h>

#include "ExitCodes.h"
#include "console/ConsoleLink.h"
#include "console/Cp437.h"
#include "console/HostTerminal.h"
#include "console/KeyTranslator.h"
#include "efi/GlobalVariable.h"
#include "platform/board/SystemBoot.h"
#include "platform/board/components/SerialBoard.h"
#include "platform/core/AtomicFile.h"
#include "platform/core/DevicePathUtil.h"
#include "platform/providers/PlatformProviders.h"
#include "platform/providers/hii/PlatformSetupPackage.h"
#include "platform/shell/Shell.h"

namespace fwsim {
namespace {

// The terminal kinds, in the order the "Setup" variable numbers them, with the vendor GUID that
// names each in a device path.
struct TerminalKindEntry {
  const char* option;
  EFI_GUID guid;
};
constexpr TerminalKindEntry kKinds[] = {
    {"pc-ansi", {0xE0C14753, 0xF9BE, 0x11D2, {0x9A, 0x0C, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}}},
    {"vt100", {0xDFA66065, 0xB419, 0x11D3, {0x9A, 0x2D, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}}},
    {"vt100+", {0x7BAEC70B, 0x57E0, 0x4C76, {0x8E, 0x87, 0x2F, 0x9E, 0x28, 0x08, 0x83, 0x43}}},
    {"vt-utf8", {0xAD15A0D6, 0x8BEC, 0x4ACF, {0xA0, 0x73, 0xD0, 0x1D, 0xE7, 0x7E, 0x2D, 0x88}}},
};
constexpr size_t kKindCount = sizeof kKinds / sizeof kKinds[0];
constexpr char kEscapeKey = 0x1D;  // Ctrl-]
constexpr int kMaxBootResets = 8;
constexpr uint64_t kEscapeQuiet = 25000000;  // 100 ns units: longer than a terminal waits for a sequence's rest  // resets during the boot itself, in a row, before giving up

volatile sig_atomic_t g_quit = 0;

// The first signal asks the console to end cleanly (variables saved); a second one ends at once.
void OnQuit(int signal) {
  if (g_quit != 0) {
    HostTerminal::Restore();
    _exit(128 + signal);
  }
  g_quit = signal;
}

int Refuse(const std::string& line) {
  std::cerr << "fwsim: " << line << "\n";
  return kExitUsage;
}

bool Utf8Locale() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = getenv(name);
    if (value == nullptr || *value == '\0') continue;
    std::string v = value;
    std::transform(v.begin(), v.end(), v.begin(), ::tolower);
    return v.find("utf-8") != std::string::npos || v.find("utf8") != std::string::npos;
  }
  return false;
}

// What the user types, on its way to the line; it outlives each boot, so that keys typed after
// `reset` reach the next one. Ctrl-] then q asks to leave (Ctrl-] twice sends one Ctrl-]);
// from a script, a line feed is Enter. The keys are put in the bound kind's own sequences.
class LineInput {
 public:
  LineInput(ConsoleLink& link, bool script) : link_(link), script_(script) {}

  void SetKind(size_t kind) {
    if (kind != kind_) keys_ = KeyTranslator(kind_ = kind);
  }
  // Takes what the link has, waiting at most timeoutMs.
  void Read(int timeoutMs) {
    if (leave_ || ended_) return;
    std::string bytes;
    if (!link_.Read(timeoutMs, &bytes)) ended_ = true;
    std::string typed;
    for (char c : bytes) {
      if (escaped_) {
        escaped_ = false;
        if (c == 'q' || c == 'Q') {
          leave_ = true;
          break;
        }
        typed.push_back(kEscapeKey);
        if (c == kEscapeKey) continue;
      } else if (c == kEscapeKey) {
        escaped_ = true;
        continue;
      }
      if (script_ && c == '\n') {
        if (lastWasCr_) continue;
        c = '\r';
      }
      lastWasCr_ = c == '\r';
      typed.push_back(c);
    }
    auto now = std::chrono::steady_clock::now();
    if (!typed.empty()) {
      bool wasHolding = keys_.Holding();
      queue_ += keys_.Translate(typed);
      if (keys_.Holding() && !wasHolding) heldSince_ = now;
    } else if (keys_.Holding() && (ended_ || leave_ || now - heldSince_ > std::chrono::milliseconds(30))) {
      // A lone ESC: the Esc key; the line then stays quiet long enough for the terminal to
      // take it as the key rather than the start of a sequence.
      queue_ += keys_.Flush();
      quiet_ = true;
    }
  }
  // The next bytes for the line: no more than a receive FIFO holds, and nothing past the first
  // Enter, as a person types the next line after the answer to the last.
  std::string Next() {
    size_t n = std::min<size_t>(queue_.size(), fwp::uart::kFifoDepth);
    size_t enter = queue_.find('\r');
    if (enter != std::string::npos && enter < n) n = enter + 1;
    std::string chunk = queue_.substr(0, n);
    queue_.erase(0, n);
    return chunk;
  }
  bool Empty() const { return queue_.empty(); }
  bool Ended() const { return ended_; }
  bool LeaveAsked() const { return leave_; }
  bool TakeQuiet() { return std::exchange(quiet_, false); }

 private:
  ConsoleLink& link_;
  bool script_;
  size_t kind_ = SIZE_MAX;
  KeyTranslator keys_{0};
  std::string queue_;
  bool escaped_ = false, leave_ = false, ended_ = false, quiet_ = false, lastWasCr_ = false;
  std::chrono::steady_clock::time_point heldSince_;
};

// One boot's side of the line: what the UART sends goes out (code page 437 made UTF-8 when a
// PC-ANSI console shows on a UTF-8 terminal); typed bytes go onto the line only when the
// receiver has taken what was there before, as flow control would hold a faster sender, so a
// paste is never lost to the terminal's full buffers.
class Pump {
 public:
  Pump(fwp::Platform& platform, ConsoleLink& link, LineInput& input, fwp::Uart16550& uart, EFI_EVENT stop, bool convert)
      : platform_(platform), link_(link), input_(input), uart_(uart), stop_(stop), convert_(convert) {
    last_ = std::chrono::steady_clock::now();
    uart_.SetTransmitSink([this](uint8_t byte) {
      out_.push_back(static_cast<char>(byte));
      if (out_.size() >= 4096) Flush();
    });
    platform_.Events().SetIdleHook([this] { return Idle(); });
  }
  ~Pump() {
    Flush();
    uart_.SetTransmitSink(nullptr);
    platform_.Events().SetIdleHook(nullptr);
  }

  void Flush() {
    if (out_.empty()) return;
    link_.Write(convert_ ? Cp437ToUtf8(out_) : out_);
    out_.clear();
    uart_.TakeTransmitted();  // streamed already; the port keeps no copy of a long session
  }
  bool Left() const { return left_; }

 private:
  // Called when the shell waits and nothing is ready: output out, input in (waiting for it a
  // little when there is nothing to deliver), and the virtual clock moved on by the time that
  // passed, so timers run.
  bool Idle() {
    Flush();
    bool lineIdle = uart_.PendingReceive() == 0;
    input_.Read(input_.Empty() ? 20 : 0);
    if (lineIdle && !input_.Empty()) uart_.Receive(input_.Next());
    auto now = std::chrono::steady_clock::now();
    auto passed = std::chrono::duration_cast<std::chrono::microseconds>(now - last_).count();
    last_ = now;
    platform_.Events().Advance(static_cast<uint64_t>(std::clamp<long long>(passed, 1000, 1000000)) * 10);
    bool delivered = input_.Empty() && uart_.PendingReceive() == 0;
    if (delivered && input_.TakeQuiet()) platform_.Events().Advance(kEscapeQuiet);
    left_ = left_ || g_quit != 0 || (input_.LeaveAsked() && delivered);
    // The terminal itself may ask for a reset (ESC R ESC r ESC R): the boot starts again.
    bool end = left_ || platform_.ResetRequested() || (input_.Ended() && delivered);
    if (end && !stopped_) {
      stopped_ = true;
      platform_.Events().SignalEvent(stop_);
    }
    return true;
  }

  fwp::Platform& platform_;
  ConsoleLink& link_;
  LineInput& input_;
  fwp::Uart16550& uart_;
  EFI_EVENT stop_;
  bool convert_;
  std::string out_;
  bool left_ = false, stopped_ = false;
  std::chrono::steady_clock::time_point last_;
};

struct BoundConsole {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* in = nullptr;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = nullptr;
  std::vector<uint8_t> path;  // the terminal's device path, end node included
};

// Binds the serial terminal to the port's controller in the given kind (the remaining device
// path names it), as a boot manager connecting its console would: the child's text protocols.
bool BindTerminal(fwp::Platform& platform, fwp::SerialIoPort& port, size_t kind, BoundConsole* bound, std::string* why) {
  EFI_BOOT_SERVICES* bs = platform.BootServices();
  EFI_HANDLE controller = port.Handle();
  std::vector<uint8_t> node = fwp::DevicePathBuilder().Vendor(MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, kKinds[kind].guid).Build();
  bs->DisconnectController(controller, nullptr, nullptr);
  EFI_STATUS status = bs->ConnectController(controller, nullptr, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(node.data()), TRUE);
  if (EFI_ERROR(status)) {
    *why = "no driver binds the serial port in " + std::string(kKinds[kind].option) + " (" +
           fwp::shell::StatusText(status) + "; is SerialTerminal built and dispatched?)";
    return false;
  }
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* entries = nullptr;
  UINTN count = 0;
  bs->OpenProtocolInformation(controller, &EFI_SERIAL_IO_PROTOCOL_GUID, &entries, &count);
  for (UINTN i = 0; i < count && bound->out == nullptr; ++i) {
    if ((entries[i].Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) == 0) continue;
    EFI_HANDLE child = entries[i].ControllerHandle;
    VOID *in = nullptr, *out = nullptr, *path = nullptr;
    if (bs->HandleProtocol(child, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, &out) != EFI_SUCCESS) continue;
    bs->HandleProtocol(child, &EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID, &in);
    bs->HandleProtocol(child, &EFI_DEVICE_PATH_PROTOCOL_GUID, &path);
    bound->in = static_cast<EFI_SIMPLE_TEXT_INPUT_PROTOCOL*>(in);
    bound->out = static_cast<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*>(out);
    if (path != nullptr) {
      auto* p = static_cast<const uint8_t*>(path);
      size_t bytes = fwp::DevicePathBytes(static_cast<EFI_DEVICE_PATH_PROTOCOL*>(path));
      if (bytes != SIZE_MAX) bound->path.assign(p, p + bytes + 4);
    }
  }
  if (entries != nullptr) bs->FreePool(entries);
  if (bound->out == nullptr || bound->in == nullptr) {
    *why = "the serial terminal made no console on the port";
    return false;
  }
  return true;
}

// The non-volatile variables, carried into the next boot.
std::vector<fwp::Variable> NonVolatile(const fwp::Platform& platform) {
  std::vector<fwp::Variable> out;
  for (fwp::Variable& v : const_cast<fwp::Platform&>(platform).Variables().All()) {
    if ((v.attributes & EFI_VARIABLE_NON_VOLATILE) != 0) out.push_back(std::move(v));
  }
  return out;
}

}  // namespace

ConsoleCommand::ConsoleCommand(CLI::App& app) {
  command_ = app.add_subcommand(
      "console", "boot every built image, then put the machine's serial console on this terminal with a firmware shell");
  command_->footer(
      "Keys: Ctrl-] then q leaves (Ctrl-] twice sends Ctrl-]); the shell's exit leaves too.\n"
      "When standard input is not a terminal, its bytes are typed as they come and the console ends with them.\n"
      "Exit status: 0 left the console, 1 no console could be bound, 2 a mistake in the command line,\n"
      "  5 the variables file could not be written, 128+N ended by signal N.");
  ConsoleOptions& o = options_;
  command_->add_option("--set", o.assignments, "machine setting key=value (repeatable)");
  command_->add_option("--machine", o.machineFile, "JSON file of machine settings");
  command_->add_option("--only", o.only, "run only these images (repeatable)");
  command_->add_option("--images", o.imageDir, "directory of the host images (default: the build's images/)");
  command_->add_option("--variables", o.variablesFile,
                       "keep non-volatile variables in this JSON file: read before the first boot, written at each reset "
                       "and when the console ends");
  command_->add_option("--terminal", o.terminal,
                       "the terminal kind the firmware binds: pc-ansi, vt100, vt100+ or vt-utf8 (default: what the "
                       "\"Setup\" variable names)");
  command_->add_option("--serial", o.serial,
                       "where the serial line goes: stdio (this terminal, the default), pty (a pseudo-terminal whose path is "
                       "printed), tcp:PORT or tcp:ADDR:PORT (one client at a time; loopback unless ADDR is given)");
}

int ConsoleCommand::Run() {
  const ConsoleOptions& o = options_;
  // Everything checked before anything boots.
  std::string error;
  std::optional<LinkSpec> spec = ParseLinkSpec(o.serial, &error);
  if (!spec) return Refuse(error);
  std::optional<size_t> chosenKind;
  if (!o.terminal.empty()) {
    for (size_t k = 0; k < kKindCount; ++k) {
      if (o.terminal == kKinds[k].option) chosenKind = k;
    }
    if (!chosenKind) return Refuse("--terminal: expected pc-ansi, vt100, vt100+ or vt-utf8, got '" + o.terminal + "'");
  }
  if (!o.imageDir.empty()) setenv("FW_IMAGE_DIR", o.imageDir.c_str(), 1);
  fwp::Settings settings;
  if (!o.machineFile.empty() && !settings.LoadFile(o.machineFile, &error)) return Refuse("--machine " + error);
  for (const std::string& a : o.assignments) {
    if (!settings.Parse(a)) return Refuse("--set expects key=value, got '" + a + "'");
  }
  const std::vector<std::string>& known = fwp::BootOrder();
  for (const std::string& name : o.only) {
    if (std::find(known.begin(), known.end(), name) == known.end()) return Refuse("--only: no image is named '" + name + "'");
  }
  if (std::none_of(known.begin(), known.end(), [](const std::string& n) { return fwp::Dispatcher::ImageBuilt(n); })) {
    return Refuse(fwp::Dispatcher::ImageDir() + " holds none of the driver images; build them with ./fw build");
  }
  std::vector<fwp::Variable> carried;
  if (!o.variablesFile.empty()) {
    if (std::string why = fwp::WhyNotWritable(o.variablesFile); !why.empty()) {
      return Refuse("--variables " + o.variablesFile + ": " + why);
    }
    fwp::Platform probe;
    if (!probe.Variables().LoadFile(o.variablesFile, &error)) return Refuse("--variables " + error);
    carried = NonVolatile(probe);
  }

  std::unique_ptr<ConsoleLink> link = MakeLink(*spec);
  if (!link->Open(&error)) return Refuse(error);
  LineInput input(*link, spec->kind == LinkSpec::Kind::Stdio && !link->Interactive());
  if (!link->Where().empty()) std::cerr << "fwsim: " << link->Where() << std::endl;
  if (link->Interactive()) std::cerr << "fwsim: the machine's 80x25 console; Ctrl-] then q leaves\r\n" << std::flush;
  struct sigaction quit {};
  quit.sa_handler = OnQuit;
  sigemptyset(&quit.sa_mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &quit, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  bool convert = spec->kind == LinkSpec::Kind::Stdio && Utf8Locale();

  int status = kExitOk;
  int bootResets = 0;
  auto saveVariables = [&](const fwp::Platform& platform) {
    if (o.variablesFile.empty()) return true;
    if (const_cast<fwp::Platform&>(platform).Variables().SaveFile(o.variablesFile, &error)) return true;
    std::cerr << "fwsim: --variables " << error << "\r\n";
    return false;
  };
  try {
    for (;;) {
      fwp::Platform platform;
      for (const fwp::Variable& v : carried) platform.Variables().Put(v.name, v.guid, v.attributes, v.data);
      fwp::SystemBoot system(platform, settings);
      system.Run(o.only);
      if (system.StoppedByReset()) {
        carried = NonVolatile(platform);
        if (++bootResets >= kMaxBootResets) {
          std::cerr << "fwsim: the machine reset itself during " << kMaxBootResets << " boots in a row\r\n";
          return kExitReset;
        }
        continue;
      }
      bootResets = 0;

      // The console port and its terminal kind: the options, else what "Setup" says.
      using L = fwp::hii::PlatformSetupLayout;
      std::optional<fwp::Variable> setup = platform.Variables().Find(u"Setup", fwp::hii::kPlatformSetupGuid);
      size_t portIndex = 0, kind = 0;
      if (setup && setup->data.size() >= L::kSize) {
        if (setup->data[L::kSerialConsole] == 2) portIndex = 1;
        if (setup->data[L::kTerminalType] < kKindCount) kind = setup->data[L::kTerminalType];
      }
      if (chosenKind) kind = *chosenKind;
      const auto* serial = system.Component<fwp::SerialBoard>();
      fwp::Uart16550* uart = serial != nullptr ? serial->Uart(portIndex) : nullptr;
      fwp::SerialIoPort* port = serial != nullptr ? serial->Port(portIndex) : nullptr;
      if (uart == nullptr || port == nullptr || port->Handle() == nullptr) {
        std::cerr << "fwsim: the machine has no COM" << portIndex + 1 << " to put the console on\r\n";
        return kExitImageFailed;
      }
      BoundConsole bound;
      std::string why;
      if (!BindTerminal(platform, *port, kind, &bound, &why)) {
        std::cerr << "fwsim: COM" << portIndex + 1 << ": " << why << "\r\n";
        return kExitImageFailed;
      }
      // A boot manager's console: the system table's ConIn/ConOut are the terminal's unless a
      // console splitter already stands there, and "ConIn"/"ConOut"/"ErrOut" name its path.
      EFI_SYSTEM_TABLE* st = platform.SystemTable();
      if (st->ConOut == nullptr || st->ConOut == fwp::PlatformProviders::Of(platform).ConOut().Protocol()) {
        st->ConOut = bound.out;
      }
      if (st->ConIn == nullptr) st->ConIn = bound.in;
      for (const char16_t* name : {u"ConIn", u"ConOut", u"ErrOut"}) {
        platform.RuntimeServices()->SetVariable(
            reinterpret_cast<const CHAR16*>(name), &EFI_GLOBAL_VARIABLE,
            EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
            bound.path.size(), bound.path.data());
      }

      EFI_EVENT stop = nullptr;
      platform.BootServices()->CreateEvent(0, 0, nullptr, nullptr, &stop);
      fwp::shell::ShellEnvironment env;
      env.systemTable = st;
      env.imageHandle = platform.PlatformImageHandle();
      env.stop = stop;
      for (auto& image : system.Images().Images()) {
        env.images.push_back({image->name, image->handle, image->status, image->unloaded});
      }
      fwp::shell::ShellExit how;
      bool left;
      {
        input.SetKind(kind);
        Pump pump(platform, *link, input, *uart, stop, convert && kind == 0);
        fwp::shell::Shell shell(env);
        how = shell.Run();
        pump.Flush();
        left = pump.Left();
      }
      carried = NonVolatile(platform);
      if (!saveVariables(platform)) status = kExitOutput;
      if (how == fwp::shell::ShellExit::Reset || platform.ResetRequested()) {
        if (left || g_quit != 0) break;
        continue;
      }
      if (left && spec->kind == LinkSpec::Kind::Stdio && link->Interactive()) link->Write("\r\nfwsim: left the console\r\n");
      break;
    }
  } catch (const std::invalid_argument& e) {
    return Refuse(e.what());
  }
  HostTerminal::Restore();
  if (g_quit != 0) return 128 + g_quit;
  return status;
}

}  // namespace fwsim
