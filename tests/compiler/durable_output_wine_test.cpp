// mlxkit32.exe puts an output in place only once its bytes are on the disk:
// the temporary file is flushed after each part it writes (FlushFileBuffers),
// then renamed over the output while it is still open (no window in which a
// virus scanner's open on close could hold it): through its handle where the
// system offers that (FileRenameInfoEx, which Wine refuses), else with
// MOVEFILE_WRITE_THROUGH; it is closed only then. Shown by Wine's relay trace
// of those kernel32 calls, in the order the program made them. (That a failed flush is reported as the write failure of its part,
// with the temporary removed and an earlier output kept, is shown by the
// operation tests with a host whose flush fails.)
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "compiler_wine_support.h"
#include "winetest.h"

namespace {

namespace fs = std::filesystem;
using namespace winetest;

constexpr char kDebugKey[] = "Software\\Wine\\Debug";

// Traces only the calls the test looks at; removed again however it ends.
struct RelayOfFileCalls {
  RelayOfFileCalls() {
    EditRegistry({SetValue(Root::CurrentUser, kDebugKey, "RelayInclude",
                           "KERNEL32.FlushFileBuffers;KERNEL32._hwrite;KERNEL32._lclose;"
                           "KERNEL32.CloseHandle;KERNEL32.SetFileInformationByHandle;"
                           "KERNEL32.MoveFileExW")});
  }
  ~RelayOfFileCalls() { EditRegistry({DeleteKey(Root::CurrentUser, kDebugKey)}); }
};

struct Call {
  std::string function;   // e.g. "FlushFileBuffers"
  std::string arguments;  // between the parentheses
};

// "0024:Call KERNEL32.Name(args) ret=..." lines, in order.
std::vector<Call> TracedCalls(const std::string& log) {
  std::vector<Call> calls;
  std::istringstream lines(log);
  constexpr std::string_view kMark = "Call KERNEL32.";
  for (std::string line; std::getline(lines, line);) {
    const size_t mark = line.find(kMark);
    if (mark == std::string::npos) continue;
    const size_t open = line.find('(', mark);
    const size_t close = line.rfind(") ret=");
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    calls.push_back({line.substr(mark + kMark.size(), open - mark - kMark.size()),
                     line.substr(open + 1, close - open - 1)});
  }
  return calls;
}

struct Row {
  const char* what;
  std::vector<std::string> arguments;  // of mlxkit32.exe, the input last
  const char* output;
  int flushes;  // one per part written: template, body, trailer; or the script
};

TEST(DurableOutput, FlushedRenamedWithWriteThroughThenClosed) {
  const fs::path dir = ScratchDir();
  const std::string script = "echo durable\r\n";
  WriteFile(dir / "a.mxs", script);
  WriteFile(dir / "b.EXE", mlx::compiler_test::ExpectedProgram(script, ""));
  const RelayOfFileCalls relay;
  const Row rows[] = {
      {"compile", {"/S", "/32", WinPathUtf8(dir / "a.mxs")}, "a.EXE", 3},
      {"recompile", {"/S", "/R", WinPathUtf8(dir / "b.EXE")}, "b.MXS", 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<std::string> args = {mlx::compiler_test::Compiler().string()};
    args.insert(args.end(), row.arguments.begin(), row.arguments.end());
    const fs::path log = dir / (std::string(row.what) + ".log");
    std::string error;
    ASSERT_EQ(RunWine(args, log, 120000, error, {"WINEDEBUG=+relay"}), 0) << error;
    ASSERT_TRUE(fs::exists(dir / row.output));

    const std::vector<Call> calls = TracedCalls(ReadFile(log).value_or(""));
    int flushes = 0;
    size_t last_flush = 0;
    std::string handle;
    for (size_t i = 0; i < calls.size(); ++i) {
      if (calls[i].function != "FlushFileBuffers") continue;
      if (handle.empty()) handle = calls[i].arguments;
      EXPECT_EQ(calls[i].arguments, handle) << "every flush is of the one output";
      ++flushes;
      last_flush = i;
    }
    ASSERT_EQ(flushes, row.flushes);
    size_t renamed_by_handle = 0;
    size_t moved = 0;
    size_t closed = 0;
    for (size_t i = 0; i < calls.size(); ++i) {
      const Call& call = calls[i];
      if (call.function == "_hwrite" && call.arguments.rfind(handle + ",", 0) == 0) {
        EXPECT_LT(i, last_flush) << "a write after the last flush";
      }
      // FileRenameInfoEx is class 22.
      if (call.function == "SetFileInformationByHandle" &&
          call.arguments.rfind(handle + ",00000016,", 0) == 0) {
        renamed_by_handle = i;
      }
      if (call.function == "MoveFileExW") moved = i;
      if ((call.function == "_lclose" || call.function == "CloseHandle") &&
          call.arguments == handle && closed == 0) {
        closed = i;
      }
    }
    EXPECT_GT(renamed_by_handle, last_flush) << "renamed through its handle after its last flush";
    ASSERT_GT(moved, renamed_by_handle) << "renamed by name where the handle could not";
    EXPECT_GT(closed, moved) << "closed only once it is in place";
    const std::string& move = calls[moved].arguments;
    EXPECT_NE(move.find(std::string(row.output) + "\","), std::string::npos) << move;
    // MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH
    EXPECT_TRUE(move.ends_with(",00000009")) << move;
  }
}

}  // namespace
