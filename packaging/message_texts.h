// The texts of the messages, one X(name, text) each, in UTF-8 here. The
// Windows programs' boxes take them in code page 932: the build converts
// this file into packaging/message_texts_cp932.h (cmake/Cp932Escapes.cmake),
// which packaging/messages.cpp expands; mlxkit's lines expand this one
// (mlxkit/command/message_texts_utf8.cpp). Outside ASCII, characters appear
// only inside the string literals.
#pragma once

#define MLX_MESSAGE_TEXTS(X)                                                          \
  X(kOutOfMemory, "メモリ不足")                                                       \
  X(kCannotOpen, "ファイルのオープンができません")                                    \
  X(kAlreadyCompiled, "すでにコンパイルされたファイルは処理できません")               \
  X(kCannotCreate, "ファイルの作成ができません")                                      \
  X(kCannotRead, "ファイルの読み込みができません")                                    \
  X(kWriteErrorTemplate, "書き込みエラー(1)")                                         \
  X(kWriteErrorBody, "書き込みエラー(2)")                                             \
  X(kWriteErrorTrailer, "書き込みエラー(3)")                                          \
  X(kCompileDone, "コンパイル完了")                                                   \
  X(kNotCompiled, "このファイルはコンパイルされてません")                             \
  X(kVersionError, "バージョンエラー")                                                \
  X(kPasswordNeeded, "パスワードが必要です")                                          \
  X(kPasswordWrong, "パスワードが違います")                                           \
  X(kRecompileDone, "リコンパイル完了")                                               \
  X(kPasswordTooLong, "パスワード指定が長すぎます")                                   \
  X(kSameName, "作成元と作成先が同じファイル名のため処理を行なえません.")             \
  X(kOverwriteQuestion, "%sがすでに存在しますが実行しますか?")                        \
  X(kUsage,                                                                           \
    "Usage: mlxkit32.exe [/R] [/S] [/16,/32] filename [Password]\n"                   \
    "\t/R\tRecompile\n"                                                               \
    "\t/S\tSilent\n"                                                                  \
    "\t/16\tCreate 16bit Executable(mlxkit.exe Default)\n"                            \
    "\t/32\tCreate 32bit Executable(mlxkit32.exe Default)\n")
