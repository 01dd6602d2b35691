// The launcher's fixed names and user-visible texts. Files that include this
// are compiled with -fexec-charset=CP932, so the texts are code page 932 bytes.
#pragma once

namespace mlx::launcher {

inline constexpr char kInterpreterName[] = "MARLIX32.EXE";
inline constexpr char kScriptExtensionKey[] = ".MXS";
inline constexpr char kShellKey[] = "\\shell";
inline constexpr char kVerbSeparator[] = "\\";
inline constexpr char kOpenVerb[] = "\\open";
inline constexpr char kCommandKey[] = "command";

inline constexpr char kPathMessageFormat[] = "%s(%s)";
inline constexpr char kTextNotFound[] = "実行ファイルが見つかりません";
inline constexpr char kTextNoVersion[] = "この実行ファイルでは動作できません";
inline constexpr char kTextVersionTooLow[] = "実行ファイルのバージョンが低くて動作できません";
inline constexpr char kTextQueryValueFailed[] = "Error QueryValue";
inline constexpr char kTextPathNotExpressible[] = "パス名に扱えない文字があるため実行できません";
inline constexpr char kLaunchFailureFormat[] = "実行に失敗しました[%s](%d)";

}  // namespace mlx::launcher
