// Writing and reading the request and report files of mlxauto.exe.
#include "protocol.h"

#include <charconv>

namespace mlxauto {
namespace {

// The first line of a request file must equal this exactly (a trailing CR aside), or ForEachLine
// rejects the whole file.
constexpr std::string_view kRequestMagic = "mlxauto-request 1";
constexpr std::string_view kReportMagic = "mlxauto-report 1";

// One row per step kind, used both ways: StepKindName looks up a kind's word for FormatRequest,
// and ParseRequest looks up a word's kind.
struct StepName {
  Step::Kind kind;
  std::string_view name;
};
constexpr StepName kStepNames[] = {
    {Step::Kind::Wait, "wait"},         {Step::Kind::SetText, "settext"},
    {Step::Kind::Click, "click"},       {Step::Kind::GetText, "gettext"},
    {Step::Kind::Checked, "checked"},   {Step::Kind::Items, "items"},
    {Step::Kind::Select, "select"},     {Step::Kind::Drop, "drop"},
    {Step::Kind::Close, "close"},       {Step::Kind::CloseWindow, "closewindow"},
    {Step::Kind::Press, "press"},       {Step::Kind::Controls, "controls"},
};

struct RootName {
  Root root;
  std::string_view name;
};
// Used both ways too: RootNameOf writes these names, and Fields::RootValue reads them back.
constexpr RootName kRootNames[] = {
    {Root::ClassesRoot, "HKCR"}, {Root::CurrentUser, "HKCU"}, {Root::LocalMachine, "HKLM"}};

// Gives "?" for a kind missing from kStepNames; ParseRequest would then reject that line as an
// unknown step.
std::string_view StepKindName(Step::Kind kind) {
  for (const auto& row : kStepNames)
    if (row.kind == kind) return row.name;
  return "?";
}

std::string_view RootNameOf(Root root) {
  for (const auto& row : kRootNames)
    if (row.root == root) return row.name;
  return "?";
}

std::string Dec(long long v) { return std::to_string(v); }

// Splits a line at single blanks; empty tokens are kept.
std::vector<std::string_view> Tokens(std::string_view line) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t blank = line.find(' ', start);
    if (blank == std::string_view::npos) {
      out.push_back(line.substr(start));
      return out;
    }
    out.push_back(line.substr(start, blank - start));
    start = blank + 1;
  }
}

// Token reader over one line: each getter fails (and remembers it) on a bad token.
class Fields {
 public:
  explicit Fields(std::vector<std::string_view> tokens) : tokens_(std::move(tokens)) {}

  // Also false when tokens are left unread, so a line with extra fields fails as a whole.
  bool ok() const { return ok_ && next_ == tokens_.size(); }
  size_t left() const { return tokens_.size() - next_; }

  std::string_view Word() {
    if (next_ >= tokens_.size()) {
      ok_ = false;
      return {};
    }
    return tokens_[next_++];
  }
  // The whole token must be a decimal number: "12x", "" and out-of-range values all fail, and v
  // then stays 0 or partial.
  long long Number() {
    std::string_view w = Word();
    long long v = 0;
    auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), v);
    if (w.empty() || ec != std::errc() || end != w.data() + w.size()) ok_ = false;
    return v;
  }
  int Int() { return static_cast<int>(Number()); }
  // Accepts only "0" and "1"; "2" fails but still reads as false.
  bool Flag() {
    long long v = Number();
    if (v != 0 && v != 1) ok_ = false;
    return v == 1;
  }
  // Reverses Hex: an "x" followed by an even number of hex digits, in either case. For example
  // "x414a" gives "AJ", and a lone "x" gives the empty string.
  std::string Bytes() {
    std::string_view w = Word();
    std::string out;
    if (w.empty() || w[0] != 'x' || (w.size() - 1) % 2 != 0) {
      ok_ = false;
      return out;
    }
    for (size_t i = 1; i + 1 < w.size(); i += 2) {
      int hi = Nibble(w[i]), lo = Nibble(w[i + 1]);
      if (hi < 0 || lo < 0) {
        ok_ = false;
        return out;
      }
      out.push_back(static_cast<char>(hi * 16 + lo));
    }
    return out;
  }
  // Peeks without consuming, so "-" maps to no value. Any other token, or the end of the line,
  // goes to Bytes, which fails at the end.
  std::optional<std::string> OptionalBytes() {
    if (next_ < tokens_.size() && tokens_[next_] == "-") {
      ++next_;
      return std::nullopt;
    }
    return Bytes();
  }
  // Reverses the free IdList: "-" gives no ids and "1,2" gives {1, 2}. An empty part, as in
  // "1,,2", fails the line but still pushes a 0.
  std::vector<int> IdList() {
    std::string_view w = Word();
    std::vector<int> ids;
    if (w == "-") return ids;
    for (std::string_view part : Split(w, ',')) {
      int v = 0;
      auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
      if (part.empty() || ec != std::errc() || end != part.data() + part.size()) ok_ = false;
      ids.push_back(v);
    }
    return ids;
  }
  // An unknown name fails the line; ClassesRoot is returned only as a placeholder.
  Root RootValue() {
    std::string_view w = Word();
    for (const auto& row : kRootNames)
      if (row.name == w) return row.root;
    ok_ = false;
    return Root::ClassesRoot;
  }

 private:
  static int Nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  }
  // Keeps empty parts, so "1," gives {"1", ""}; IdList then rejects the empty part.
  static std::vector<std::string_view> Split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    size_t start = 0;
    for (size_t pos; (pos = s.find(sep, start)) != std::string_view::npos; start = pos + 1)
      out.push_back(s.substr(start, pos - start));
    out.push_back(s.substr(start));
    return out;
  }

  std::vector<std::string_view> tokens_;
  size_t next_ = 0;
  bool ok_ = true;
};

// Writes "-" for no ids, so an empty list still takes one token and the blank-separated layout
// holds.
std::string IdList(const std::vector<int>& ids) {
  if (ids.empty()) return "-";
  std::string out;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i) out += ',';
    out += Dec(ids[i]);
  }
  return out;
}

// Walks the lines of a file after its magic line; `line_fn` parses one line.
template <typename LineFn>
bool ForEachLine(std::string_view text, std::string_view magic, std::string& error, LineFn line_fn) {
  size_t start = 0;
  int number = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    start = end + 1;
    ++number;
    if (number == 1) {
      if (line != magic) {
        error = "first line is not \"" + std::string(magic) + "\"";
        return false;
      }
      continue;
    }
    if (line.empty()) continue;
    if (!line_fn(line)) {
      // Only the first 80 bytes of the offending line are quoted, so long hex fields stay short in
      // the message.
      error = "bad line " + Dec(number) + ": " + std::string(line.substr(0, 80));
      return false;
    }
  }
  if (number == 0) {
    error = "empty file";
    return false;
  }
  return true;
}

}  // namespace

// Every byte becomes two uppercase digits after an "x": "\x93A" gives "x9341" and an empty input
// gives "x". A field is therefore never empty and never holds a blank, which Tokens and Bytes rely
// on.
std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out = "x";
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::string FormatRequest(const Request& r) {
  std::string out(kRequestMagic);
  out += '\n';
  // Registry lines come first. When run is false they are the only lines written, because
  // ParseRequest sets run only on seeing a "command" line.
  for (const RegOp& op : r.registry) {
    std::string root(RootNameOf(op.root));
    switch (op.kind) {
      case RegOp::Kind::Set:
        out += "reg set " + root + ' ' + Hex(op.key) + ' ' + Hex(op.name) + ' ' + Hex(op.data) + '\n';
        break;
      case RegOp::Kind::Delete:
        out += "reg delete " + root + ' ' + Hex(op.key) + '\n';
        break;
      case RegOp::Kind::Get:
        out += "reg get " + root + ' ' + Hex(op.key) + ' ' + Hex(op.name) + '\n';
        break;
    }
  }
  if (!r.run) return out;
  out += "application " + Hex(r.application) + '\n';
  out += "command " + Hex(r.command_line) + '\n';
  out += "directory " + Hex(r.directory) + '\n';
  // A missing value is written as "-"; OptionalBytes reads it back as nullopt.
  for (const auto& [name, value] : r.environment)
    out += "env " + Hex(name) + ' ' + (value ? Hex(*value) : std::string("-")) + '\n';
  for (int id : r.answers) out += "answer " + Dec(id) + '\n';
  out += "timeout " + Dec(r.timeout_ms) + '\n';
  out += std::string("follow ") + (r.follow_children ? "1" : "0") + '\n';
  out += "pause " + Dec(r.pause_ms) + '\n';
  out += std::string("openfiles ") + (r.list_open_files ? "1" : "0") + '\n';
  // The fields written for each kind must mirror the switch in ParseRequest.
  for (const Step& s : r.steps) {
    out += "step " + std::string(StepKindName(s.kind));
    switch (s.kind) {
      case Step::Kind::Wait:
      case Step::Kind::SetText:
        out += ' ' + Dec(s.control) + ' ' + Hex(s.text);
        break;
      case Step::Kind::Select:
        out += ' ' + Dec(s.control) + ' ' + Dec(s.index);
        break;
      // Drop writes one token per file and none for an empty list; the parser takes every
      // remaining token as a file.
      case Step::Kind::Drop:
        for (const std::string& f : s.files) out += ' ' + Hex(f);
        break;
      case Step::Kind::CloseWindow:
        break;
      default:
        out += ' ' + Dec(s.control);
        break;
    }
    out += '\n';
  }
  return out;
}

bool ParseRequest(std::string_view text, Request& r, std::string& error) {
  // Starts from defaults, so keys left out keep them. Single-valued keys such as timeout take
  // their last occurrence, while reg, env, answer and step lines add to lists in file order.
  r = Request{};
  return ForEachLine(text, kRequestMagic, error, [&r](std::string_view line) {
    Fields f(Tokens(line));
    std::string_view key = f.Word();
    if (key == "reg") {
      RegOp op;
      std::string_view what = f.Word();
      // Root and key are read before the verb is checked; an unknown verb rejects the line at
      // once.
      op.root = f.RootValue();
      op.key = f.Bytes();
      if (what == "set") {
        op.kind = RegOp::Kind::Set;
        op.name = f.Bytes();
        op.data = f.Bytes();
      } else if (what == "delete") {
        op.kind = RegOp::Kind::Delete;
      } else if (what == "get") {
        op.kind = RegOp::Kind::Get;
        op.name = f.Bytes();
      } else {
        return false;
      }
      r.registry.push_back(std::move(op));
    } else if (key == "application") {
      r.application = f.Bytes();
    } else if (key == "command") {
      r.run = true;
      r.command_line = f.Bytes();
    } else if (key == "directory") {
      r.directory = f.Bytes();
    } else if (key == "env") {
      // Read into a local first, because the order in which the emplace_back arguments are
      // evaluated is unspecified and the name must take the earlier token.
      std::string name = f.Bytes();
      r.environment.emplace_back(std::move(name), f.OptionalBytes());
    } else if (key == "answer") {
      r.answers.push_back(f.Int());
    } else if (key == "timeout") {
      r.timeout_ms = f.Int();
    } else if (key == "follow") {
      r.follow_children = f.Flag();
    } else if (key == "pause") {
      r.pause_ms = f.Int();
    } else if (key == "openfiles") {
      r.list_open_files = f.Flag();
    } else if (key == "step") {
      Step s;
      std::string_view name = f.Word();
      bool known = false;
      // The loop does not stop at the first match; a duplicate name in kStepNames would leave the
      // last matching kind.
      for (const auto& row : kStepNames) {
        if (row.name == name) {
          s.kind = row.kind;
          known = true;
        }
      }
      if (!known) return false;
      switch (s.kind) {
        case Step::Kind::Wait:
        case Step::Kind::SetText:
          s.control = f.Int();
          s.text = f.Bytes();
          break;
        case Step::Kind::Select:
          s.control = f.Int();
          s.index = f.Int();
          break;
        case Step::Kind::Drop:
          while (f.left() > 0) s.files.push_back(f.Bytes());
          break;
        case Step::Kind::CloseWindow:
          break;
        default:
          s.control = f.Int();
          break;
      }
      r.steps.push_back(std::move(s));
    } else {
      return false;
    }
    return f.ok();
  });
}

std::string FormatReport(const Report& r) {
  std::string out(kReportMagic);
  out += '\n';
  // Each line is a value read by a "reg get" op; "-" is written when there is no value.
  for (const auto& v : r.reg_values) out += "regvalue " + (v ? Hex(*v) : std::string("-")) + '\n';
  out += std::string("started ") + (r.started ? "1" : "0") + '\n';
  for (const Box& b : r.boxes) {
    out += "box " + Dec(b.process) + ' ' + Dec(b.step) + ' ' + (b.owned ? "1" : "0") + ' ' +
           Hex(b.owner_class) + ' ' + Hex(b.owner_caption) + ' ' + Hex(b.caption) + ' ' +
           Hex(b.text) + ' ' + IdList(b.buttons) + ' ' + Dec(b.default_button) + ' ' +
           (b.icon ? "1" : "0") + ' ' + Dec(b.pressed) + '\n';
    // Open lines follow their box directly, because ParseReport attaches each one to the last box
    // read.
    for (const OpenFile& file : b.open_files) out += "open " + Dec(file.process) + ' ' + Hex(file.path) + '\n';
  }
  for (const std::string& v : r.values) out += "value " + Hex(v) + '\n';
  for (const std::string& p : r.problems) out += "problem " + Hex(p) + '\n';
  for (const auto& [index, name] : r.left_running) out += "running " + Dec(index) + ' ' + Hex(name) + '\n';
  out += "exit " + Dec(r.exit_code) + '\n';
  out += std::string("timedout ") + (r.timed_out ? "1" : "0") + '\n';
  return out;
}

bool ParseReport(std::string_view text, Report& r, std::string& error) {
  r = Report{};
  bool saw_exit = false;
  bool ok = ForEachLine(text, kReportMagic, error, [&](std::string_view line) {
    Fields f(Tokens(line));
    std::string_view key = f.Word();
    if (key == "regvalue") {
      r.reg_values.push_back(f.OptionalBytes());
    } else if (key == "started") {
      r.started = f.Flag();
    } else if (key == "box") {
      Box b;
      b.process = f.Int();
      b.step = f.Int();
      b.owned = f.Flag();
      b.owner_class = f.Bytes();
      b.owner_caption = f.Bytes();
      b.caption = f.Bytes();
      b.text = f.Bytes();
      b.buttons = f.IdList();
      b.default_button = f.Int();
      b.icon = f.Flag();
      b.pressed = f.Int();
      r.boxes.push_back(std::move(b));
    } else if (key == "open") {
      // An open line before any box has nothing to attach to, so it rejects the report.
      if (r.boxes.empty()) return false;
      OpenFile file;
      file.process = f.Int();
      file.path = f.Bytes();
      r.boxes.back().open_files.push_back(std::move(file));
    } else if (key == "value") {
      r.values.push_back(f.Bytes());
    } else if (key == "problem") {
      r.problems.push_back(f.Bytes());
    } else if (key == "running") {
      // The index is read into a local for the same reason as the env name: the two reads must
      // happen in order.
      const int index = f.Int();
      r.left_running.emplace_back(index, f.Bytes());
    } else if (key == "exit") {
      // Read as long long and narrowed, so an exit code above the int range, such as 3221225477,
      // round-trips.
      r.exit_code = static_cast<std::uint32_t>(f.Number());
      saw_exit = true;
    } else if (key == "timedout") {
      r.timed_out = f.Flag();
    } else {
      return false;
    }
    return f.ok();
  });
  // FormatReport always writes an exit line, so a report without one is incomplete even when every
  // line parsed.
  if (ok && !saw_exit) {
    error = "no exit line (mlxauto stopped early?)";
    return false;
  }
  return ok;
}

}  // namespace mlxauto
