// Message texts. This file is compiled with -fexec-charset=CP932, so the
// literals below are stored as code page 932 bytes.
#include "packaging/messages.h"

namespace mlx {

const char* MessageText(Message message) {
  switch (message) {
    case Message::kOutOfMemory: return "メモリ不足";
    case Message::kCannotOpen: return "ファイルのオープンができません";
    case Message::kAlreadyCompiled: return "すでにコンパイルされたファイルは処理できません";
    case Message::kCannotCreate: return "ファイルの作成ができません";
    case Message::kCannotRead: return "ファイルの読み込みができません";
    case Message::kWriteError1: return "書き込みエラー(1)";
    case Message::kWriteError2: return "書き込みエラー(2)";
    case Message::kWriteError3: return "書き込みエラー(3)";
    case Message::kCompileDone: return "コンパイル完了";
    case Message::kNotCompiled: return "このファイルはコンパイルされてません";
    case Message::kVersionError: return "バージョンエラー";
    case Message::kPasswordNeeded: return "パスワードが必要です";
    case Message::kPasswordWrong: return "パスワードが違います";
    case Message::kRecompileDone: return "リコンパイル完了";
    case Message::kPasswordTooLong: return "パスワード指定が長すぎます";
    case Message::kSameName: return "作成元と作成先が同じファイル名のため処理を行なえません.";
    case Message::kOverwriteQuestion: return "%sがすでに存在しますが実行しますか?";
    case Message::kUsage:
      return "Usage: mlxkit32.exe [/R] [/S] [/16,/32] filename [Password]\n"
             "\t/R\tRecompile\n"
             "\t/S\tSilent\n"
             "\t/16\tCreate 16bit Executable(mlxkit.exe Default)\n"
             "\t/32\tCreate 32bit Executable(mlxkit32.exe Default)\n";
  }
  return "";
}

}  // namespace mlx
