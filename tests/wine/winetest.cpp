// mlx_winetest: runs Windows programs under Wine through mlxauto.exe.
#include "winetest.h"

#include "wine_env.h"

#include <fcntl.h>
#include <iconv.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

// The POSIX array of this process's environment strings, ended by a null pointer; WineEnvironment
// walks it to copy the variables the bench does not set itself.
extern char** environ;

namespace winetest {
namespace fs = std::filesystem;
namespace {

// Set by the build (tests/wine/CMakeLists.txt).
constexpr const char* kWine = MLX_WINE;                 // the wine loader
constexpr const char* kPrefix = MLX_WINE_PREFIX;        // the bench's prefix
constexpr const char* kWork = MLX_WINE_WORK;            // mlxauto's requests and reports
constexpr const char* kCrossBin = MLX_CROSS_BIN;        // the Windows programs

// Time mlxauto itself may take beyond the program's timeout.
constexpr int kHelperGraceMs = 30000;

// The environment of every Wine start: the bench's prefix and wine.env.
std::vector<std::pair<const char*, const char*>> BenchWineSettings() {
  // WINEPREFIX leads the list and the entries of kWineEnvFile follow in their own order;
  // WineEnvironment appends them to the environment in this same order.
  std::vector<std::pair<const char*, const char*>> settings = {{"WINEPREFIX", kPrefix}};
  for (const auto& entry : kWineEnvFile) settings.push_back(entry);
  return settings;
}

// Converts through iconv into a 1024-byte buffer, appending each filled buffer to `out` and
// looping while input is left. Returns false when the conversion pair cannot be opened or iconv
// fails for any reason other than a full buffer; `out` then keeps what converted before the
// failure. For example, 3000 bytes of ASCII take three passes of 1024, 1024 and 952 bytes.
bool Convert(const char* to, const char* from, std::string_view in, std::string& out) {
  out.clear();
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  // iconv takes its source as a non-const char**, so the view is copied into a writable string
  // first.
  std::string input(in);
  char* src = input.data();
  size_t src_left = input.size();
  bool ok = true;
  while (src_left > 0) {
    char buffer[1024];
    char* dst = buffer;
    size_t dst_left = sizeof buffer;
    // A return of -1 with E2BIG only means the buffer filled up: its bytes are appended and the
    // loop goes on with a fresh buffer.
    size_t rc = iconv(cd, &src, &src_left, &dst, &dst_left);
    // The bytes written so far are appended before the error check, so a failing conversion still
    // leaves its partial output in `out`.
    out.append(buffer, sizeof buffer - dst_left);
    if (rc == static_cast<size_t>(-1) && errno != E2BIG) {
      ok = false;
      break;
    }
  }
  iconv_close(cd);
  return ok;
}

// Gives two upper-case hex digits per byte, separated by single blanks, with no blank before the
// first, so {0x95, 0x5C} gives "95 5C" and empty input gives "". `cell` fits " XX" plus the
// terminator.
std::string HexBytes(std::string_view bytes) {
  std::string out;
  char cell[4];
  for (char ch : bytes) {
    // Without the unsigned cast, bytes above 0x7F would be sign-extended and print as more than
    // two digits.
    auto c = static_cast<unsigned char>(ch);
    std::snprintf(cell, sizeof cell, out.empty() ? "%02X" : " %02X", c);
    out += cell;
  }
  return out;
}

}  // namespace

// absolute() and lexically_normal() resolve "." and ".." before the slashes are turned around, so
// /tmp/a/../y.exe becomes Z:\tmp\y.exe.
std::string WinPathUtf8(const fs::path& path) {
  std::string text = fs::absolute(path).lexically_normal().string();
  for (char& c : text)
    if (c == '/') c = '\\';
  return "Z:" + text;
}

std::string Quoted(std::string_view text) {
  std::string quoted;
  quoted += '"';
  quoted += text;
  quoted += '"';
  return quoted;
}

// Keeps this process's variables in their order, minus any whose name the bench sets, then appends
// the bench's settings. For example, HOME=/h and WINEPREFIX=/old give HOME=/h, then
// WINEPREFIX=<kPrefix> and the wine.env entries.
std::vector<std::string> WineEnvironment() {
  const auto settings = BenchWineSettings();
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    bool overridden = false;
    for (const auto& [name, value] : settings) {
      // The "=" in the prefix stops a longer name from matching: a setting WINEPREFIX does not
      // drop WINEPREFIX2=....
      std::string prefix = std::string(name) + "=";
      if (entry.substr(0, prefix.size()) == prefix) overridden = true;
    }
    if (!overridden) env.emplace_back(entry);
  }
  for (const auto& [name, value] : settings) env.push_back(std::string(name) + "=" + value);
  return env;
}

// Starts kWine with the given arguments and the merged environment. Its output and errors go to
// `log`, which is truncated first, and its input is /dev/null. The call polls every 2 ms until the
// process exits or the time limit passes.
int RunWine(const std::vector<std::string>& args, const fs::path& log, int limit_ms, std::string& error,
            const std::vector<std::string>& extra_env) {
  std::vector<std::string> argv_store{kWine};
  argv_store.insert(argv_store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The bench's environment without the names `extra_env` sets, then `extra_env`.
  std::vector<std::string> env_store;
  for (std::string& entry : WineEnvironment()) {
    // The name keeps its "=", such as "PATH=". An entry without "=" gives npos + 1, which wraps to
    // 0, so its name is empty; every extra_env entry starts with an empty name, so such an entry
    // is dropped whenever extra_env is not empty.
    const std::string_view name = std::string_view(entry).substr(0, entry.find('=') + 1);
    bool replaced = false;
    // rfind(name, 0) == 0 is a prefix test: it is true only when `e` begins with `name`.
    for (const std::string& e : extra_env) replaced = replaced || e.rfind(name, 0) == 0;
    if (!replaced) env_store.push_back(std::move(entry));
  }
  env_store.insert(env_store.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> envp;
  for (std::string& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // This comes after the open of descriptor 1, so standard error also lands in the log file rather
  // than in the test's own output.
  posix_spawn_file_actions_adddup2(&files, 1, 2);
  pid_t pid = 0;
  // posix_spawn returns an error number instead of setting errno, hence strerror(rc). kWine is
  // used as a path with no PATH search.
  int rc = posix_spawn(&pid, kWine, &files, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&files);
  if (rc != 0) {
    error = std::string("cannot start ") + kWine + ": " + std::strerror(rc);
    return -1;
  }
  // The limit is counted from the successful start, not from the call.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  for (;;) {
    int status = 0;
    // With WNOHANG, waitpid returns 0 while wine still runs, so the loop can check the deadline
    // between 2 ms sleeps.
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      error = "wine ended by signal " + std::to_string(WTERMSIG(status));
      return -1;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      // The blocking waitpid after SIGKILL reaps the killed process so that it does not stay a
      // zombie.
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      error = "wine did not end within " + std::to_string(limit_ms) + " ms";
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

namespace {

// Runs mlxauto.exe with one request; bench failures go to report.problems.
mlxauto::Report RunHelper(const mlxauto::Request& request) {
  // Writes the request to <work>/runs/<test>-<n>.request, runs mlxauto.exe on it under Wine and
  // parses the report it writes. Every failure ends up as a problem in the returned report rather
  // than as a test failure. The time limit is the program's timeout plus kHelperGraceMs for a run,
  // and the grace alone otherwise: timeout 60000 gives 90000 ms.
  mlxauto::Report report;
  // A per-test counter numbers each call, so the second helper run of a test writes <test>-2.* and
  // does not overwrite the files of the first.
  static std::map<std::string, int> counters;
  const std::string test = mlx::test::TestName();
  fs::path runs = fs::path(kWork) / "runs";
  fs::create_directories(runs);
  std::string stem = test + "-" + std::to_string(++counters[test]);
  fs::path request_file = runs / (stem + ".request");
  fs::path report_file = runs / (stem + ".report");
  // Removing any earlier report means a report read below came from this run: if mlxauto exits 0
  // without writing one, ReadFile gives nullopt and the problem says "missing".
  fs::remove(report_file);
  WriteFile(request_file, mlxauto::FormatRequest(request));

  fs::path helper = CrossBin() / "mlxauto.exe";
  if (!fs::exists(helper)) {
    report.problems.push_back(helper.string() + " is missing: build the cross preset first");
    return report;
  }
  std::string error;
  fs::path log_file = runs / (stem + ".log");
  int status = RunWine({helper.string(), WinPathUtf8(request_file), WinPathUtf8(report_file)}, log_file,
                       (request.run ? request.timeout_ms : 0) + kHelperGraceMs, error);
  if (status != 0) {
    // A status of -1 arrives with `error` already set by RunWine; a plain non-zero exit leaves it
    // empty, so the message is built here.
    if (error.empty()) error = "mlxauto exited with " + std::to_string(status);
    report.problems.push_back(error + " (request " + request_file.string() + ", output:\n" +
                              ReadFile(log_file).value_or("") + ")");
    return report;
  }
  std::optional<std::string> text = ReadFile(report_file);
  if (!text || !mlxauto::ParseReport(*text, report, error)) {
    // The report is reset so that fields filled before a parse error do not reach the caller; only
    // the problem remains.
    report = {};
    report.problems.push_back("unreadable report " + report_file.string() + ": " + (text ? error : "missing"));
  }
  return report;
}

// Fields other than kind, control and text keep Step's default values; Select and DropFiles set
// their extra field afterwards.
Step MakeStep(Step::Kind kind, int control, std::string text = {}) {
  Step s;
  s.kind = kind;
  s.control = control;
  s.text = std::move(text);
  return s;
}

}  // namespace

// ---- Texts and paths ------------------------------------------------------

std::string Cp932(std::string_view utf8) {
  std::string out;
  // A failed conversion fails the test but still returns the partial bytes, so the test can carry
  // on and report more.
  if (!Convert("CP932", "UTF-8", utf8, out)) ADD_FAILURE() << "no CP932 form for \"" << utf8 << "\"";
  return out;
}

// When `cp932` does not convert, the result is the part that did convert, followed by the hex of
// the whole input in angle brackets, so a message still shows every byte.
std::string Utf8(std::string_view cp932) {
  std::string out;
  if (!Convert("UTF-8", "CP932", cp932, out)) {
    out += '<';
    out += HexBytes(cp932);
    out += '>';
  }
  return out;
}

std::string WinPath(const fs::path& path) { return Cp932(WinPathUtf8(path)); }

// The text is converted to UTF-8 before backslashes become slashes, because a CP932 trail byte can
// be 0x5C ("表" is 95 5C) and flipping it first would break the character. "C:\x" becomes "C:/x",
// with rest "/x", giving <prefix>/drive_c/x; a bare "Z:" gives "/"; text without a drive stays
// relative.
fs::path UnixPath(std::string_view cp932_path) {
  std::string text = Utf8(cp932_path);
  for (char& c : text)
    if (c == '\\') c = '/';
  if (text.size() >= 2 && text[1] == ':') {
    // OR-ing with 0x20 lowercases an ASCII letter: 'C' (0x43) becomes 'c' (0x63).
    char drive = static_cast<char>(text[0] | 0x20);
    std::string rest = text.substr(2);
    if (drive == 'z') return rest.empty() ? fs::path("/") : fs::path(rest);
    return Prefix() / ("drive_" + std::string(1, drive)) / fs::path(rest).relative_path();
  }
  return fs::path(text);
}

fs::path CrossBin() { return fs::path(kCrossBin); }
fs::path WineLoader() { return fs::path(kWine); }
fs::path Prefix() { return fs::path(kPrefix); }

std::optional<std::string> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Only a file that cannot be opened gives nullopt; an empty file gives an empty string.
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteFile(const fs::path& path, std::string_view bytes) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // The stream state is checked after the write, so both a failed open and a failed write are
  // reported.
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

// Splits at each "\n". A last piece without a newline is kept, while a final newline adds no empty
// item: "a\nb\n" gives {"a", "b"}, "a\n\nb" gives {"a", "", "b"} and "" gives {}.
std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string_view::npos; start = end + 1)
    out.emplace_back(text.substr(start, end - start));
  if (start < text.size()) out.emplace_back(text.substr(start));
  return out;
}

// ---- Steps ----------------------------------------------------------------

Step WaitDialog(int control, std::string caption) { return MakeStep(Step::Kind::Wait, control, std::move(caption)); }
Step SetText(int control, std::string cp932) { return MakeStep(Step::Kind::SetText, control, std::move(cp932)); }
Step Click(int control) { return MakeStep(Step::Kind::Click, control); }
Step GetText(int control) { return MakeStep(Step::Kind::GetText, control); }
Step IsChecked(int control) { return MakeStep(Step::Kind::Checked, control); }
Step ListItems(int control) { return MakeStep(Step::Kind::Items, control); }
Step Select(int control, int index) {
  Step s = MakeStep(Step::Kind::Select, control);
  s.index = index;
  return s;
}
Step DropFiles(std::vector<std::string> cp932_paths) {
  // The drop targets the dialog itself, so the control id stays 0.
  Step s = MakeStep(Step::Kind::Drop, 0);
  s.files = std::move(cp932_paths);
  return s;
}
Step CloseWith(int button) { return MakeStep(Step::Kind::Close, button); }
Step CloseWindow() { return MakeStep(Step::Kind::CloseWindow, 0); }
Step Press(int control) { return MakeStep(Step::Kind::Press, control); }
Step Controls() { return MakeStep(Step::Kind::Controls, 0); }

// ---- Registry ---------------------------------------------------------------

RegOp SetValue(Root root, std::string key, std::string name, std::string data) {
  // The braces fill RegOp's members in their declaration order.
  return {RegOp::Kind::Set, root, std::move(key), std::move(name), std::move(data)};
}
RegOp DeleteKey(Root root, std::string key) { return {RegOp::Kind::Delete, root, std::move(key), {}, {}}; }
RegOp GetValue(Root root, std::string key, std::string name) {
  return {RegOp::Kind::Get, root, std::move(key), std::move(name), {}};
}

std::vector<std::optional<std::string>> EditRegistry(const std::vector<RegOp>& ops) {
  mlxauto::Request request;
  request.registry = ops;
  mlxauto::Report report = RunHelper(request);
  // Each problem is a separate non-fatal failure; the values returned may then be fewer than the
  // GetValue ops, or none.
  for (const std::string& p : report.problems) ADD_FAILURE() << "registry: " << p;
  return report.reg_values;
}

void SetClassesRootDefault(std::string key, std::string data) {
  EditRegistry({SetValue(Root::ClassesRoot, std::move(key), {}, std::move(data))});
}
void DeleteClassesRootKey(std::string key) { EditRegistry({DeleteKey(Root::ClassesRoot, std::move(key))}); }
std::optional<std::string> ClassesRootDefault(std::string key) {
  auto values = EditRegistry({GetValue(Root::ClassesRoot, std::move(key), {})});
  // No value at all, as after a failed helper run whose report was reset, reads as nullopt.
  return values.empty() ? std::nullopt : values[0];
}

// ---- Running a program ----------------------------------------------------

Result Execute(const Launch& run) {
  mlxauto::Request request;
  request.registry = run.registry;
  request.run = true;
  if (!run.program.empty()) request.application = WinPath(run.program);
  // A verbatim command_line wins; otherwise the quoted application is used, followed by a blank
  // and the tail if there is one. Program /b/x.exe with tail "/R x.exe" gives "Z:\b\x.exe" in
  // quotes, then /R x.exe. With no program and no command line, the result is just two quote
  // marks.
  request.command_line = !run.command_line.empty() ? run.command_line
                         : run.tail.empty()        ? Quoted(request.application)
                                                   : Quoted(request.application) + " " + run.tail;
  // ScratchDir() empties the test's folder on its first call in a test, so a default cwd can clear
  // files a test wrote beforehand only if it had not called ScratchDir() yet.
  request.directory = WinPath(run.cwd.empty() ? ScratchDir() : run.cwd);
  for (const auto& [name, value] : run.env) request.environment.emplace_back(name, value);
  for (Answer a : run.answers) request.answers.push_back(static_cast<int>(a));
  request.steps = run.steps;
  request.timeout_ms = run.timeout_ms;
  request.follow_children = run.follow_children;
  request.pause_ms = run.helper_pause_ms;
  // The leak check needs the open-file lists, so it turns them on by itself.
  request.list_open_files = run.list_open_files || run.expect_files_closed;
  // A missing program only records a failure; the run still goes ahead, so the bench's own
  // problems show too.
  if (!run.program.empty() && !fs::exists(run.program))
    ADD_FAILURE() << "no such program: " << run.program << " (build the cross preset first)";

  mlxauto::Report report = RunHelper(request);
  Result result;
  result.started = report.started;
  result.exit_code = static_cast<int>(report.exit_code);
  result.timed_out = report.timed_out;
  result.boxes = std::move(report.boxes);
  result.values = std::move(report.values);
  result.problems = std::move(report.problems);
  result.command_line = request.command_line;
  result.left_running = std::move(report.left_running);
  if (!run.allow_problems)
    for (const std::string& p : result.problems) ADD_FAILURE() << "bench: " << p << "\n" << Describe(result);
  if (result.timed_out && !run.allow_timeout)
    ADD_FAILURE() << "the program did not end within " << run.timeout_ms << " ms\n" << Describe(result);
  // Each file still open in each box is its own failure, with boxes numbered from 1 as in
  // Describe; a run with no box fails as well, since it checked nothing.
  if (run.expect_files_closed) {
    if (result.boxes.empty()) ADD_FAILURE() << "no box appeared: no open files were checked\n" << Describe(result);
    for (size_t i = 0; i < result.boxes.size(); ++i)
      for (const OpenFile& file : result.boxes[i].open_files)
        ADD_FAILURE() << "box " << i + 1 << ": process " << file.process << " still holds " << Show(file.path)
                      << " open\n" << Describe(result);
  }
  return result;
}

// ---- Checking -------------------------------------------------------------

std::vector<int> Buttons(std::initializer_list<Button> buttons) {
  std::vector<int> ids;
  for (Button b : buttons) ids.push_back(static_cast<int>(b));
  return ids;
}

// Gives the UTF-8 text in quotes, then the raw bytes: "表" gives "表" (95 5C), in quotes.
std::string Show(std::string_view cp932) {
  std::string out = Quoted(Utf8(cp932));
  out += " (";
  out += HexBytes(cp932);
  out += ')';
  return out;
}

::testing::AssertionResult SameBytes(std::string_view want, std::string_view got) {
  // Returning an AssertionResult lets EXPECT_TRUE print both sides when the bytes differ.
  if (want == got) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "\n  want " << Show(want) << "\n  got  " << Show(got);
}

std::string Describe(const Box& box) {
  std::ostringstream s;
  s << "box caption " << Show(box.caption) << "\n    text " << Show(box.text) << "\n    owner ";
  if (box.owned)
    s << box.owner_class << " " << Show(box.owner_caption);
  else
    s << "none";
  s << ", buttons";
  for (int id : box.buttons) s << " " << id;
  s << ", default " << box.default_button << ", icon " << (box.icon ? "yes" : "no") << ", pressed " << box.pressed
    << ", process " << box.process << ", after step " << box.step;
  for (const OpenFile& file : box.open_files) s << "\n    open in process " << file.process << ": " << Show(file.path);
  return s.str();
}

std::string Describe(const Result& result) {
  std::ostringstream s;
  s << "run: started " << result.started << ", exit code " << result.exit_code
    << (result.timed_out ? " (timed out)" : "") << ", command line " << Show(result.command_line) << "\n";
  // Boxes and values are numbered from 1, matching the "box N" traces that ExpectBoxes adds.
  for (size_t i = 0; i < result.boxes.size(); ++i) s << "  " << i + 1 << ": " << Describe(result.boxes[i]) << "\n";
  for (size_t i = 0; i < result.values.size(); ++i) s << "  value " << i + 1 << ": " << Show(result.values[i]) << "\n";
  for (const std::string& p : result.problems) s << "  problem: " << p << "\n";
  for (const auto& [index, name] : result.left_running)
    s << "  still running at the time limit: process " << index << ", " << Show(name) << "\n";
  return s.str();
}

// A wrong count is reported, yet the boxes present in both lists are still compared pairwise. With
// 3 expected and 2 got, there is a count failure plus checks of boxes 1 and 2. The traces attach
// the whole run and the box number to every failure.
void ExpectBoxes(const Result& result, const std::vector<ExpectedBox>& expected) {
  SCOPED_TRACE(Describe(result));
  EXPECT_EQ(result.boxes.size(), expected.size()) << "number of message boxes";
  for (size_t i = 0; i < expected.size() && i < result.boxes.size(); ++i) {
    SCOPED_TRACE("box " + std::to_string(i + 1));
    const ExpectedBox& want = expected[i];
    const Box& got = result.boxes[i];
    if (want.caption) {
      EXPECT_TRUE(SameBytes(*want.caption, got.caption)) << "caption";
    }
    if (want.text) {
      EXPECT_TRUE(SameBytes(*want.text, got.text)) << "text";
    }
    if (want.owned) {
      EXPECT_EQ(got.owned, *want.owned) << "owner";
    }
    if (want.owner_caption) {
      EXPECT_TRUE(SameBytes(*want.owner_caption, got.owner_caption)) << "owner caption";
    }
    if (want.buttons) {
      EXPECT_EQ(got.buttons, *want.buttons) << "buttons";
    }
    if (want.icon) {
      EXPECT_EQ(got.icon, *want.icon) << "icon";
    }
  }
}

}  // namespace winetest

namespace mlxauto {
// googletest finds PrintTo by argument-dependent lookup in Box's own namespace, so a Box in a
// failed assertion prints through Describe.
void PrintTo(const Box& box, std::ostream* os) { *os << winetest::Describe(box); }
}  // namespace mlxauto
