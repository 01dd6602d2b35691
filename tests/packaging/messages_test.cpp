// The message table holds the code page 932 bytes of the system's texts.
#include "packaging/messages.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

namespace {

// Converts through iconv and sizes the output at twice the input plus one byte, which is enough
// because each character takes at least as many bytes in UTF-8 as in code page 932. An open or
// conversion failure is recorded as a test failure and does not stop the test.
std::string ToCp932(const std::string& utf8) {
  iconv_t cd = iconv_open("CP932", "UTF-8");
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
  // Any bytes left unused at the end of this buffer are cut off by the resize below.
  std::string out(utf8.size() * 2 + 1, '\0');
  char* in = const_cast<char*>(utf8.data());
  size_t in_left = utf8.size();
  char* to = out.data();
  size_t to_left = out.size();
  EXPECT_NE(iconv(cd, &in, &in_left, &to, &to_left), static_cast<size_t>(-1));
  iconv_close(cd);
  // to_left is what remains unwritten, so this keeps exactly the converted bytes.
  out.resize(out.size() - to_left);
  return out;
}

// One expected text per message, kept in UTF-8 so that the table stays readable and is converted
// only when compared.
struct TextRow {
  mlx::Message message;
  const char* utf8;
};

TEST(Messages, AreTheCodePage932BytesOfEachText) {
  using M = mlx::Message;
  const TextRow rows[] = {
      {M::kOutOfMemory, "メモリ不足"},
      {M::kCannotOpen, "ファイルのオープンができません"},
      {M::kAlreadyCompiled, "すでにコンパイルされたファイルは処理できません"},
      {M::kCannotCreate, "ファイルの作成ができません"},
      {M::kCannotRead, "ファイルの読み込みができません"},
      {M::kWriteErrorTemplate, "書き込みエラー(1)"},
      {M::kWriteErrorBody, "書き込みエラー(2)"},
      {M::kWriteErrorTrailer, "書き込みエラー(3)"},
      {M::kCompileDone, "コンパイル完了"},
      {M::kNotCompiled, "このファイルはコンパイルされてません"},
      {M::kVersionError, "バージョンエラー"},
      {M::kPasswordNeeded, "パスワードが必要です"},
      {M::kPasswordWrong, "パスワードが違います"},
      {M::kRecompileDone, "リコンパイル完了"},
      {M::kPasswordTooLong, "パスワード指定が長すぎます"},
      {M::kSameName, "作成元と作成先が同じファイル名のため処理を行なえません."},
      {M::kOverwriteQuestion, "%sがすでに存在しますが実行しますか?"},
      {M::kUsage,
       "Usage: mlxkit32.exe [/R] [/S] [/16,/32] filename [Password]\n\t/R\tRecompile\n\t/S\t"
       "Silent\n\t/16\tCreate 16bit Executable(mlxkit.exe Default)\n\t/32\tCreate 32bit "
       "Executable(mlxkit32.exe Default)\n"},
  };
  // Every row is checked even after one fails, and the trace names the text of the failing row.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.utf8);
    EXPECT_EQ(mlx::MessageText(row.message), ToCp932(row.utf8));
  }
}

}  // namespace
