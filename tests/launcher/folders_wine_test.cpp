// A compiled program in a folder of any name: plain ASCII, code page 932
// with a 0x5C trail byte, and names the ANSI code page cannot hold (Korean,
// an emoji, a mix). The interpreter beside the program, and once found on the
// search path in a folder of the same kind, is started with a program path
// that names the program: the fixture interpreter opens it and reads the
// script back through its trailer. Names the code page holds give the same
// command line as always, byte for byte; the others go by their short form.
//
// These programs are started with wine itself rather than the bench's helper,
// whose requests carry code page 932 text only; the search path comes from
// WINEPATH, which Wine prepends to PATH from UTF-8.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "wine_support.h"
#include "winetest.h"

namespace {

namespace fs = std::filesystem;
using winetest::CrossBin;
using winetest::ScratchDir;
using winetest::WinPathUtf8;

const char kScript[] = "echo folders\r\n";

bool IsPlainAscii(const std::string& text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E || c == '?') {
      return false;
    }
  }
  return true;
}

// Everything up to the last backslash.
std::string Directory(const std::string& path) { return path.substr(0, path.rfind('\\')); }

TEST(Folders, AnyNameStartsTheInterpreterWithAPathThatNamesTheProgram) {
  struct Row {
    const char* what;
    std::string name;  // UTF-8, used for the program's folder and the search path's
    bool in_code_page;
  };
  // No association: the interpreter is beside the program or on the path.
  winetest::EditRegistry({winetest::DeleteKey(winetest::Root::ClassesRoot, ".MXS")});
  const Row rows[] = {
      {"ascii", "plain dir", true},
      {"cp932 with a 0x5C trail byte", "表 ソフト", true},
      {"korean", "한글 dir", false},
      {"emoji", "emoji \U0001F600", false},
      {"mix", "表 한글 \U0001F600", false},
  };
  for (const Row& row : rows) {
    for (const bool on_path : {false, true}) {
      SCOPED_TRACE(std::string(row.what) + (on_path ? ", interpreter on the search path"
                                                    : ", interpreter beside the program"));
      std::string case_dir = std::string(row.what).substr(0, 5);
      case_dir += on_path ? "-p" : "-b";
      const fs::path root = ScratchDir() / case_dir;
      fs::remove_all(root);
      const fs::path program = root / row.name / "hello.EXE";
      const fs::path interpreter =
          on_path ? root / "bin" / row.name / "MARLIX32.EXE" : root / row.name / "MARLIX32.EXE";
      fs::create_directories(program.parent_path());
      fs::create_directories(interpreter.parent_path());
      mlx::launcher_test::WriteBytes(
          program, mlx::launcher_test::MakeCompiledProgram(
                       mlx::launcher_test::ReadBytes(CrossBin() / "mlxstb32.exe"), kScript, ""));
      fs::copy_file(CrossBin() / "fixtures" / "v1_10" / "MARLIX32.EXE", interpreter);
      const fs::path record = root / "record.txt";
      std::vector<std::string> env = {"MLX_FIXTURE_RECORD=" + WinPathUtf8(record)};
      if (on_path) env.push_back("WINEPATH=" + WinPathUtf8(interpreter.parent_path()));

      // Within a minute, or a box nobody answers is up.
      std::string error;
      const int status =
          winetest::RunWine({program.string(), "a", "b"}, root / "wine.log", 60000, error, env);
      EXPECT_EQ(status, 0) << "a box was shown, or the interpreter failed " << error;
      const auto fields = mlx::launcher_test::ReadRecord(record);
      ASSERT_TRUE(fields.has_value()) << "garbled record";
      ASSERT_FALSE(fields->empty()) << "the interpreter did not run";
      EXPECT_EQ(fields->at("status"), "ok") << "the program path names no compiled program";
      EXPECT_EQ(fields->at("script"), kScript);
      EXPECT_EQ(fields->at("arguments"), "a b");
      const std::string& line = fields->at("command_line");
      const std::string& received = fields->at("program");
      if (row.in_code_page) {
        // Exactly as always: the interpreter's path (quoted, it has a blank),
        // the program's, the arguments.
        std::string want = "\"";
        want += winetest::WinPath(interpreter);
        want += "\" ";
        want += winetest::WinPath(program);
        want += " a b";
        EXPECT_TRUE(winetest::SameBytes(want, line));
      } else {
        // Short forms: plain ASCII without blanks, so nothing is quoted.
        EXPECT_TRUE(IsPlainAscii(received)) << received;
        EXPECT_EQ(received.find(' '), std::string::npos) << received;
        const std::string interpreter_path = line.substr(0, line.find(' '));
        EXPECT_TRUE(IsPlainAscii(interpreter_path)) << line;
        EXPECT_EQ(line, interpreter_path + " " + received + " a b");
        if (!on_path) {
          EXPECT_EQ(interpreter_path, Directory(received) + "\\MARLIX32.EXE") << line;
        }
      }
    }
  }
}

}  // namespace
