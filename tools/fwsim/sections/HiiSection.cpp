// The HII database after boot, read back through EFI_HII_PROTOCOL: the registered handles with
// their languages, strings, forms and questions, the glyph coverage of the system font, the
// language variables, and the default images of the platform's "Setup" variable; then the
// English collation protocol with the sample calls the board made late in boot. `fwsim boot --render-text TEXT --png FILE`
// also draws TEXT with the database's glyphs into a PNG.
#include <cstdio>
#include <fstream>

#include "Report.h"
#include "efi/GlobalVariable.h"
#include "platform/board/components/CollationBoard.h"
#include "platform/board/components/HiiPlatformBoard.h"
#include "platform/core/GuidNames.h"
#include "platform/providers/hii/GlyphRender.h"
#include "platform/providers/hii/HiiInspector.h"
#include "protocols/FontProvider.h"

namespace fwsim {
namespace {

using fwp::Utf16ToUtf8;

// Gathers one boot's HII results into a JSON object and prints the text report from that object
// alone, so both forms show the same data. Json() fills in the parts that need no database first,
// then locates the protocol and describes each handle through HandleJson, which calls
// DefaultImageJson and DecodeImage for the default values. Keys that do not apply are left out,
// and the printing code tests for them before it reads them. The options registered by AddOptions
// are kept in the section object and used by AfterBoot, which does the drawing apart from the
// report.
std::string CodePoint(CHAR16 c) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "U+%04X", c);
  return buf;
}

// Turns each first/last pair into one string, both ends included: {0x20, 0x7E} gives
// "U+0020-U+007E", while a pair with equal ends such as {0xA0, 0xA0} gives just "U+00A0". No
// ranges give an empty array, which Text tests before it prints the parentheses.
nlohmann::json Ranges(const std::vector<std::pair<CHAR16, CHAR16>>& ranges) {
  nlohmann::json out = nlohmann::json::array();
  for (auto [first, last] : ranges) out.push_back(first == last ? CodePoint(first) : CodePoint(first) + "-" + CodePoint(last));
  return out;
}

// Looks the names up under the EFI global variable GUID and takes the stored bytes unchanged as
// the characters of a string. A missing variable becomes JSON null, so that Text can tell it, as
// (none), from a variable that exists but is empty, shown as "".
nlohmann::json LanguageVariables(ReportContext& c) {
  nlohmann::json out = nlohmann::json::object();
  for (const char16_t* name : {u"Lang", u"LangCodes", u"BackupLang"}) {
    auto v = c.platform.Variables().Find(name, EFI_GLOBAL_VARIABLE);
    out[Utf16ToUtf8(name)] = v ? nlohmann::json(std::string(v->data.begin(), v->data.end())) : nlohmann::json();
  }
  return out;
}

// Names the question by its IFR opcode. Everything that is neither a one-of nor a checkbox falls
// to "numeric", so a further question opcode needs its own case here to be told apart.
const char* QuestionKind(uint8_t opCode) {
  switch (opCode) {
    case EFI_IFR_ONE_OF_OP: return "one-of";
    case EFI_IFR_CHECKBOX_OP: return "checkbox";
    default: return "numeric";
  }
}

// The questions answered inside one variable image, with the value the image gives each.
nlohmann::json DecodeImage(const fwp::hii::HandleSummary& h, const fwp::hii::VariableImage& image) {
  nlohmann::json out = nlohmann::json::array();
  for (const fwp::hii::QuestionSummary& q : h.questions) {
    // A handle's questions may belong to several variable stores; only those whose store id
    // matches this image have offsets that mean anything in its bytes.
    if (q.varId != image.varId) continue;
    // A checkbox is read as one byte whatever width it reports. Other widths are capped at 8,
    // because the value is gathered in a uint64_t and a shift by 64 bits or more would be
    // undefined.
    size_t width = q.opCode == EFI_IFR_CHECKBOX_OP ? 1 : std::min<size_t>(q.width, 8);
    // The question id serves as the byte offset of the answer in the image. A question that would
    // reach past the end is left out: in an image of 0x40 bytes, offset 0x3F with width 2 ends at
    // 0x41 and is skipped.
    if (width == 0 || q.questionId + width > image.data.size()) continue;
    uint64_t value = 0;
    // Assembles the answer with the lowest byte first: bytes 34 12 give 0x34 | 0x12 << 8 = 0x1234,
    // that is 4660. The cast to 64 bits has to come before the shift, since a byte would otherwise
    // be shifted as an int, too narrow for the upper four bytes.
    for (size_t i = 0; i < width; ++i) value |= static_cast<uint64_t>(image.data[q.questionId + i]) << (8 * i);
    nlohmann::json item = {{"prompt", Utf16ToUtf8(q.prompt)}, {"kind", QuestionKind(q.opCode)},
                           {"offset", q.questionId},        {"width", width},
                           {"value", value}};
    // Adds the text of the option whose value equals the stored one. The loop does not stop at a
    // match, so of several options with the same value the last one names it; with no match the
    // item has no "text" and only the number is printed.
    for (const fwp::hii::OptionSummary& o : q.options) {
      if (o.value == value) item["text"] = Utf16ToUtf8(o.text);
    }
    // Runs after the option loop, so a checkbox ends up as on or off in any case; every nonzero
    // byte counts as on.
    if (q.opCode == EFI_IFR_CHECKBOX_OP) item["text"] = value != 0 ? "on" : "off";
    out.push_back(item);
  }
  return out;
}

// Asks for the images of one default set, chosen by the mask, and stores the call's status beside
// them, so that a failed request still appears in the report with its reason. The handle summary
// is needed as well, because the images hold only raw bytes and DecodeImage takes the meaning of
// those bytes from the questions.
nlohmann::json DefaultImageJson(ReportContext& c, EFI_HII_PROTOCOL* hii, const fwp::hii::HandleSummary& h,
                                UINTN mask) {
  std::vector<fwp::hii::VariableImage> images;
  EFI_STATUS status = fwp::hii::DefaultImages(hii, c.platform.BootServices(), h.handle, mask, &images);
  nlohmann::json out = {{"status", StatusName(status)}, {"variables", nlohmann::json::array()}};
  for (const fwp::hii::VariableImage& image : images) {
    out["variables"].push_back({{"name", Utf16ToUtf8(image.name)},
                                {"guid", fwp::GuidName(image.guid)},
                                {"id", image.varId},
                                {"size", image.data.size()},
                                {"bytes", HexBytes(image.data.data(), image.data.size())},
                                {"questions", DecodeImage(h, image)}});
  }
  return out;
}

// Describes one handle from its summary. Only "form_set" and "defaults" are conditional; the other
// keys are present for every handle, if need be as empty arrays, and PrintHandle reads them
// without a test.
nlohmann::json HandleJson(ReportContext& c, EFI_HII_PROTOCOL* hii, const fwp::hii::HandleSummary& h) {
  nlohmann::json languages = nlohmann::json::array();
  for (const fwp::hii::LanguageSummary& l : h.languages) {
    languages.push_back({{"codes", Utf16ToUtf8(l.codes)},
                         {"name", Utf16ToUtf8(l.printableName)},
                         {"strings", l.strings},
                         {"renderable", l.renderable}});
  }
  nlohmann::json forms = nlohmann::json::array();
  for (const fwp::hii::FormSummary& f : h.forms) {
    nlohmann::json labels = nlohmann::json::array();
    // Labels are stored as hex strings, not numbers, because Join takes each list item as a
    // string.
    for (EFI_FORM_LABEL l : f.labels) labels.push_back(Hex(l, 4));
    forms.push_back({{"id", f.id}, {"title", Utf16ToUtf8(f.title)}, {"questions", f.questions}, {"labels", labels}});
  }
  nlohmann::json stores = nlohmann::json::array();
  for (const fwp::hii::VarStoreSummary& s : h.stores) {
    stores.push_back({{"name", s.name}, {"guid", fwp::GuidName(s.guid)}, {"id", s.varId}, {"size", s.size}});
  }
  nlohmann::json out = {{"handle", h.handle},         {"ifr_bytes", h.ifrBytes}, {"string_bytes", h.stringBytes},
                        {"languages", languages},     {"forms", forms},          {"variable_stores", stores},
                        {"ifr_malformed", h.ifrMalformed}};
  if (h.hasFormSet) {
    out["form_set"] = {{"guid", fwp::GuidName(h.formSetGuid)}, {"title", Utf16ToUtf8(h.title)},
                       {"setup_size", h.nvDataSize}};
  }
  // Default images are requested only when the handle has somewhere to keep answers: a nonzero
  // size in its form set or at least one variable store. A package with strings alone gets no
  // "defaults" key, and PrintHandle then stops early.
  if (h.nvDataSize != 0 || !h.stores.empty()) {
    out["defaults"] = {{"standard", DefaultImageJson(c, hii, h, EFI_IFR_DEFAULT_MASK_STANDARD)},
                       {"manufacturing", DefaultImageJson(c, hii, h, EFI_IFR_DEFAULT_MASK_MANUFACTURING)}};
  }
  return out;
}

nlohmann::json CollationJson(ReportContext& c) {
  const fwp::CollationBoard* board = c.boot.Component<fwp::CollationBoard>();
  // The tests run from left to right, each making the next one valid: the component must exist,
  // then have run, and only then may its result be read. All three failures give the same short
  // object without languages or samples.
  if (board == nullptr || !board->Run() || !board->Run()->installed) return {{"installed", false}};
  nlohmann::json samples = nlohmann::json::array();
  for (const fwp::CollationSample& s : board->Run()->samples) {
    nlohmann::json item = {{"call", s.call}};
    // The JSON type of "result" follows the kind of call: number, boolean or string.
    // PrintCollation therefore prints it with dump() and not with get() for one fixed type.
    switch (s.kind) {
      case fwp::CollationSample::Kind::Number: item["result"] = s.number; break;
      case fwp::CollationSample::Kind::Boolean: item["result"] = s.boolean; break;
      case fwp::CollationSample::Kind::Text: item["result"] = s.text; break;
    }
    // The flag is optional: the key is written only for a sample that carries it, so "nothing
    // replaced" stays distinct from a call to which the question does not apply.
    if (s.replaced) item["replaced"] = *s.replaced;
    samples.push_back(item);
  }
  return {{"installed", true}, {"languages", board->Run()->languages}, {"samples", samples}};
}

class HiiSection : public ReportSection {
 public:
  const char* Name() const override { return "hii"; }
  std::vector<std::string> Subjects() const override { return {"HiiDatabaseService"}; }
  int Order() const override { return 50; }

  // Binds the options to the members that AfterBoot reads later, so this object has to outlive the
  // parsing. The range check keeps the scale between 1 and 16; without the option it stays at 1.
  void AddOptions(CLI::App& boot) override {
    boot.add_option("--render-text", text_, "draw this text with the HII database's glyphs (needs --png)");
    boot.add_option("--png", png_, "the PNG file --render-text writes");
    boot.add_option("--render-scale", scale_, "pixels per font pixel in the PNG (default 1)")->check(CLI::Range(1, 16));
  }

  nlohmann::json Json(ReportContext& c) const override {
    nlohmann::json out = {{"protocol_installed", false}};
    out["language_variables"] = LanguageVariables(c);
    out["font_providers"] = c.platform.Protocols().HandlesWith(FONT_PROVIDER_PROTOCOL_GUID).size();
    if (const fwp::HiiPlatformBoard* board = c.boot.Component<fwp::HiiPlatformBoard>(); board != nullptr && board->Attempted()) {
      out["platform_package"] = {{"status", StatusName(board->Status())}, {"handle", board->Handle()}};
    }
    out["collation"] = CollationJson(c);
    auto* hii = c.platform.Protocols().Locate<EFI_HII_PROTOCOL>(EFI_HII_PROTOCOL_GUID);
    // Without the protocol the object ends here and has no "handles" or "glyphs" key. What was
    // filled in above, such as the language variables and the collation samples, is still
    // reported.
    if (hii == nullptr) return out;
    out["protocol_installed"] = true;
    nlohmann::json handles = nlohmann::json::array();
    for (EFI_HII_HANDLE h : fwp::hii::HiiHandles(hii)) handles.push_back(HandleJson(c, hii, fwp::hii::InspectHandle(hii, h)));
    out["handles"] = handles;
    fwp::hii::GlyphCoverage glyphs = fwp::hii::InspectGlyphs(hii);
    out["glyphs"] = {{"narrow", glyphs.narrow},
                     {"wide", glyphs.wide},
                     {"narrow_ranges", Ranges(glyphs.narrowRanges)},
                     {"wide_ranges", Ranges(glyphs.wideRanges)}};
    return out;
  }

  void Text(ReportContext&, const nlohmann::json& j, std::ostream& out) const override {
    out << "== HII database ==\n";
    if (!j["protocol_installed"].get<bool>()) {
      out << "  EFI_HII_PROTOCOL not installed\n";
    } else {
      out << "  EFI_HII_PROTOCOL installed; " << j["handles"].size() << " handle(s)\n";
    }
    out << "  language variables:";
    for (auto& [name, value] : j["language_variables"].items()) {
      out << " " << name << "=" << (value.is_null() ? "(none)" : "\"" + value.get<std::string>() + "\"");
    }
    out << "\n  font providers: " << j["font_providers"].get<size_t>() << "\n";
    if (j.contains("platform_package")) {
      out << "  platform setup package: " << j["platform_package"]["status"].get<std::string>() << ", handle "
          << j["platform_package"]["handle"].get<int>() << "\n";
    }
    // "handles" and "glyphs" are written together in Json(), so testing for one is enough to read
    // both.
    if (j.contains("handles")) {
      for (auto& h : j["handles"]) PrintHandle(h, out);
      auto& g = j["glyphs"];
      out << "  glyphs: " << g["narrow"].get<size_t>() << " narrow";
      if (!g["narrow_ranges"].empty()) out << " (" << Join(g["narrow_ranges"]) << ")";
      out << ", " << g["wide"].get<size_t>() << " wide";
      if (!g["wide_ranges"].empty()) out << " (" << Join(g["wide_ranges"]) << ")";
      out << "\n";
    }
    PrintCollation(j["collation"], out);
  }

  // Draws the text once the boot is over. Returns 0 when neither option was given or the file was
  // written, and 1 for every failure; messages go to stderr, not into the report.
  int AfterBoot(ReportContext& c) override {
    if (text_.empty() && png_.empty()) return 0;
    // Reached only when at least one option is set, so an empty one here means that its partner
    // was given alone.
    if (text_.empty() || png_.empty()) {
      std::cerr << "fwsim: --render-text and --png go together\n";
      return 1;
    }
    auto* hii = c.platform.Protocols().Locate<EFI_HII_PROTOCOL>(EFI_HII_PROTOCOL_GUID);
    if (hii == nullptr) {
      std::cerr << "fwsim: cannot render: EFI_HII_PROTOCOL is not installed\n";
      return 1;
    }
    fwp::hii::RenderedText image = fwp::hii::RenderText(hii, fwp::Utf8ToUtf16(text_), kForeground, kBackground);
    // A picture of width 0 counts as a failure even with a good status, since a PNG cannot have a
    // zero dimension.
    if (EFI_ERROR(image.status) || image.width == 0) {
      std::cerr << "fwsim: rendering failed: " << StatusName(image.status) << "\n";
      return 1;
    }
    // The scaled picture replaces the original, so the size in the closing message is that of the
    // file: a picture 80 pixels wide at scale 2 is reported as 160.
    image = fwp::hii::Scale(image, scale_);
    std::vector<uint8_t> png = fwp::hii::EncodePng(image);
    // Binary mode keeps PNG bytes that look like line ends from being translated on platforms that
    // do so.
    std::ofstream file(png_, std::ios::binary);
    file.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    // One test covers opening and writing: a stream that failed to open stays failed, and the
    // write on it does nothing.
    if (!file) {
      std::cerr << "fwsim: cannot write " << png_ << "\n";
      return 1;
    }
    std::cerr << "fwsim: rendered " << image.glyphs << " glyph(s), " << image.missing << " without a glyph, into " << png_
              << " (" << image.width << " x " << image.height << ")\n";
    return 0;
  }

 private:
  // The three colour bytes are equal, so their order within EFI_UGA_PIXEL does not matter here; a
  // tinted colour would have to respect it.
  static constexpr EFI_UGA_PIXEL kForeground = {0xC0, 0xC0, 0xC0, 0};  // light grey on black, as on a console
  static constexpr EFI_UGA_PIXEL kBackground = {0, 0, 0, 0};

  static std::string Join(const nlohmann::json& list) {
    std::string out;
    for (auto& item : list) out += (out.empty() ? "" : ", ") + item.get<std::string>();
    return out;
  }

  static void PrintHandle(const nlohmann::json& h, std::ostream& out) {
    out << "  handle " << h["handle"].get<int>() << ":";
    if (h.contains("form_set")) {
      out << " form set \"" << h["form_set"]["title"].get<std::string>() << "\" " << h["form_set"]["guid"].get<std::string>();
      if (h["form_set"]["setup_size"].get<int>() != 0) out << ", \"Setup\" " << h["form_set"]["setup_size"].get<int>() << " bytes";
    }
    out << "; IFR " << h["ifr_bytes"].get<size_t>() << " bytes, strings " << h["string_bytes"].get<size_t>() << " bytes\n";
    if (h["ifr_malformed"].get<bool>()) out << "    (the IFR holds an operation that does not fit its pack)\n";
    for (auto& l : h["languages"]) {
      out << "    language " << l["codes"].get<std::string>() << " \"" << l["name"].get<std::string>() << "\": "
          << l["strings"].get<uint32_t>() << " strings, " << l["renderable"].get<uint32_t>()
          << " drawable with the installed glyphs\n";
    }
    for (auto& f : h["forms"]) {
      out << "    form " << f["id"].get<int>() << " \"" << f["title"].get<std::string>() << "\": "
          << f["questions"].get<size_t>() << " question(s)";
      if (!f["labels"].empty()) out << ", label " << Join(f["labels"]);
      out << "\n";
    }
    for (auto& s : h["variable_stores"]) {
      out << "    variable store " << s["id"].get<int>() << " \"" << s["name"].get<std::string>() << "\" "
          << s["size"].get<int>() << " bytes\n";
    }
    // The defaults are the last thing printed for a handle, so leaving here skips nothing else.
    // Anything added below would be lost for handles without storage.
    if (!h.contains("defaults")) return;
    for (const char* kind : {"standard", "manufacturing"}) {
      auto& d = h["defaults"][kind];
      out << "    default image (" << kind << "): " << d["status"].get<std::string>() << "\n";
      for (auto& v : d["variables"]) {
        out << "      \"" << v["name"].get<std::string>() << "\" " << v["guid"].get<std::string>() << " id "
            << v["id"].get<int>() << ", " << v["size"].get<size_t>() << " bytes: " << v["bytes"].get<std::string>() << "\n";
        for (auto& q : v["questions"]) {
          char line[160];
          // The line is bounded by its buffer, so a very long prompt is cut, not written past the
          // end. The offset has at least two hex digits: 31 prints as @1F and 291 as @123. The
          // value's text follows through the stream and does not count against the buffer.
          std::snprintf(line, sizeof line, "        %-22s %-8s @%02X = %llu", q["prompt"].get<std::string>().c_str(),
                        q["kind"].get<std::string>().c_str(), q["offset"].get<int>(),
                        static_cast<unsigned long long>(q["value"].get<uint64_t>()));
          out << line;
          if (q.contains("text")) out << " (" << q["text"].get<std::string>() << ")";
          out << "\n";
        }
      }
    }
  }

  static void PrintCollation(const nlohmann::json& j, std::ostream& out) {
    if (!j["installed"].get<bool>()) {
      out << "  EFI_UNICODE_COLLATION_PROTOCOL not installed\n";
      return;
    }
    out << "  EFI_UNICODE_COLLATION_PROTOCOL installed, languages \"" << j["languages"].get<std::string>() << "\"\n";
    for (auto& s : j["samples"]) {
      // dump() prints the value as JSON, so a text result appears in quotes while a number or
      // boolean stands bare.
      out << "    " << s["call"].get<std::string>() << " = " << s["result"].dump();
      if (s.contains("replaced")) out << (s["replaced"].get<bool>() ? " (characters replaced)" : " (nothing replaced)");
      out << "\n";
    }
  }

  std::string text_;
  std::string png_;
  uint32_t scale_ = 1;
};

}  // namespace
FW_REPORT_SECTION(HiiSection)
}  // namespace fwsim
