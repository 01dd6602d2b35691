// mlxkit32.exe's exit codes under Wine, shown and with /S: one table of
// command lines -> (box text or none, exit code). Outputs with paths of
// 255 to 259 bytes are written beside themselves and leave no temporary file.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "compiler_wine_support.h"
#include "packaging/messages.h"
#include "winetest.h"

namespace {

namespace fs = std::filesystem;
using namespace mlx::compiler_test;
using namespace winetest;

constexpr int kDone = 0;
constexpr int kRefusedOrFailed = 1;
constexpr int kCommandLineWrong = 2;

const std::string kScript = "echo \x95\x5C\x8E\xA6\r\nexit\r\n";

// The compiled program of kScript with `password`, 32-bit template.
std::string Program(const std::string& password) { return ExpectedProgram(kScript, password); }

// A directory below the scratch directory such that `name` in it has a
// Windows path of exactly `length` bytes.
fs::path DirectoryFor(size_t length, const std::string& name) {
  const fs::path base = winetest::ScratchDir() / "long";
  const size_t fixed = WinPath(base).size() + 1 + 1 + name.size();  // two separators
  EXPECT_LT(fixed, length);
  const fs::path dir = base / std::string(length - fixed, 'd');
  EXPECT_EQ(WinPath(dir / name).size(), length);
  return dir;
}

// "/S" and the quoted Windows path of `path`.
std::string QuotedSilent(const fs::path& path) {
  std::string tail = "/S \"";
  tail += WinPath(path);
  tail += '"';
  return tail;
}

struct ExitRow {
  const char* what;
  // Fills the case directory; returns the argument tail (without /S).
  std::function<std::string(const fs::path& dir)> setup;
  std::string text;  // the one box without /S (CP932); empty: none
  int exit_code;
  std::string output;  // a file that must exist afterwards (UTF-8 name); empty: none
};

TEST(ExitCodeWine, EveryCommandLineEndsWithItsCode) {
  const auto script = [](const char* name, std::string tail) {
    return [name, tail](const fs::path& dir) {
      winetest::WriteFile(dir / name, kScript);
      return tail;
    };
  };
  const auto program = [](const char* password, std::string tail) {
    return [password, tail](const fs::path& dir) {
      winetest::WriteFile(dir / "hello.EXE", Program(password));
      return tail;
    };
  };
  // A compile whose input and output have paths of `length` bytes.
  const auto long_path = [](size_t length) {
    return [length](const fs::path&) {
      const fs::path dir = DirectoryFor(length, "a.EXE");
      fs::remove_all(dir);
      winetest::WriteFile(dir / "a.mxs", kScript);
      std::string tail = "\"";
      tail += WinPath(dir / "a.mxs");
      tail += "\" pw";
      return tail;
    };
  };
  const auto long_text = [](size_t length) {
    return PathText("コンパイル完了", WinPath(DirectoryFor(length, "a.EXE") / "a.EXE"));
  };
  const std::string same_name = Cp932("作成元と作成先が同じファイル名のため処理を行なえません.");
  const std::string usage = mlx::MessageText(mlx::Message::kUsage);

  const std::vector<ExitRow> rows = {
      {"compiled", script("hello.mxs", "hello.mxs pw"), PathText("コンパイル完了", "hello.EXE"),
       kDone, "hello.EXE"},
      {"recompiled", program("pw", "/R hello.EXE pw"), PathText("リコンパイル完了", "hello.MXS"),
       kDone, "hello.MXS"},
      {"password wrong", program("pw", "/R hello.EXE other"),
       PathText("パスワードが違います", "hello.EXE"), kRefusedOrFailed, ""},
      {"password needed", program("pw", "/R hello.EXE"),
       PathText("パスワードが必要です", "hello.EXE"), kRefusedOrFailed, ""},
      {"not compiled", script("hello.exe", "/R hello.exe"),
       PathText("このファイルはコンパイルされてません", "hello.exe"), kRefusedOrFailed, ""},
      {"already compiled",
       [](const fs::path& dir) {
         winetest::WriteFile(dir / "prog.mxs", Program(""));
         return std::string("prog.mxs");
       },
       PathText("すでにコンパイルされたファイルは処理できません", "prog.mxs"), kRefusedOrFailed, ""},
      {"version error",
       [](const fs::path& dir) {
         std::string bytes = Program("");
         bytes[bytes.size() - 64 + 1] = 2;
         winetest::WriteFile(dir / "hello.EXE", bytes);
         return std::string("/R hello.EXE");
       },
       PathText("バージョンエラー", "hello.EXE"), kRefusedOrFailed, ""},
      {"same name", script("a.exe", "a.exe"), same_name, kRefusedOrFailed, ""},
      {"input missing", script("hello.mxs", "none.mxs"),
       PathText("ファイルのオープンができません", "none.mxs"), kRefusedOrFailed, ""},
      {"output cannot be created",
       [](const fs::path& dir) {
         winetest::WriteFile(dir / "hello.mxs", kScript);
         fs::create_directory(dir / "hello.EXE");
         return std::string("hello.mxs");
       },
       PathText("ファイルの作成ができません", "hello.EXE"), kRefusedOrFailed, ""},
      {"name longer than 511 bytes", script("hello.mxs", "\"" + std::string(600, 'n') + "\""),
       PathText("ファイルのオープンができません", std::string(511, 'n')), kRefusedOrFailed, ""},
      {"usage", script("hello.mxs", "/? hello.mxs"), usage, kCommandLineWrong, ""},
      {"password of 64 bytes", script("hello.mxs", "hello.mxs " + std::string(64, 'p')),
       Cp932("パスワード指定が長すぎます"), kCommandLineWrong, ""},
      {"output path of 255 bytes", long_path(255), long_text(255), kDone, ""},
      {"output path of 256 bytes", long_path(256), long_text(256), kDone, ""},
      {"output path of 257 bytes", long_path(257), long_text(257), kDone, ""},
      {"output path of 258 bytes", long_path(258), long_text(258), kDone, ""},
      {"output path of 259 bytes", long_path(259), long_text(259), kDone, ""},
  };
  for (const auto& row : rows) {
    for (const bool silent : {false, true}) {
      SCOPED_TRACE(testing::Message() << row.what << (silent ? " (silent)" : ""));
      const fs::path dir = winetest::ScratchDir() / "case";
      fs::remove_all(dir);
      fs::create_directories(dir);
      const std::string tail = row.setup(dir);
      const winetest::Result r = winetest::Execute(
          {.program = Compiler(), .tail = (silent ? "/S " : "") + tail, .cwd = dir});
      ASSERT_TRUE(r.started) << winetest::Describe(r);
      EXPECT_FALSE(r.timed_out);
      EXPECT_EQ(r.exit_code, row.exit_code);
      if (silent || row.text.empty()) {
        winetest::ExpectBoxes(r, {});
      } else {
        winetest::ExpectBoxes(r, {{.caption = "Batch File Compiler for Marlixen", .text = row.text,
                                   .buttons = winetest::Buttons({Button::Ok})}});
      }
      if (!row.output.empty()) {
        EXPECT_TRUE(fs::exists(dir / row.output));
      }
    }
  }
}

// The long outputs of the table, once more: the program is in place, and the
// directory holds nothing but the script and it.
TEST(ExitCodeWine, LongOutputPathsLeaveNoTemporaryFile) {
  for (size_t length = 255; length <= 259; ++length) {
    SCOPED_TRACE(length);
    const fs::path dir = DirectoryFor(length, "a.EXE");
    fs::remove_all(dir);
    winetest::WriteFile(dir / "a.mxs", kScript);
    winetest::WriteFile(dir / "a.EXE", "an older program");
    const winetest::Result r = winetest::Execute(
        {.program = Compiler(), .tail = QuotedSilent(dir / "a.mxs"),
         .cwd = winetest::ScratchDir()});
    EXPECT_EQ(r.exit_code, kDone);
    EXPECT_TRUE(winetest::SameBytes(Program(""), ReadBytes(dir / "a.EXE")));
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir)) ++entries;
    EXPECT_EQ(entries, 2u) << "a temporary file was left behind";
  }
}

}  // namespace
