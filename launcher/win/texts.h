// The launcher's fixed names and user-visible texts. Files that include this
// are compiled with -fexec-charset=CP932, so the texts are code page 932 bytes;
// the boxes show them through the wide calls, read as code page 932 whatever
// the system's own code page.
#pragma once

namespace mlx::launcher {

inline constexpr char kInterpreterName[] = "MARLIX32.EXE";
inline constexpr char kScriptExtensionKey[] = ".MXS";
inline constexpr char kShellKey[] = "\\shell";
inline constexpr char kVerbSeparator[] = "\\";
inline constexpr char kOpenVerb[] = "\\open";
inline constexpr char kCommandKey[] = "command";

// A message about a path shows the path in brackets behind its text ("%s").
inline constexpr char kTextNotFound[] = "実行ファイルが見つかりません(%s)";
inline constexpr char kTextNoVersion[] = "この実行ファイルでは動作できません(%s)";
inline constexpr char kTextVersionTooLow[] = "実行ファイルのバージョンが低くて動作できません(%s)";
inline constexpr char kTextQueryValueFailed[] = "Error QueryValue";
inline constexpr char kTextPathNotExpressible[] = "パス名に扱えない文字があるため実行できません(%s)";
inline constexpr char kTextNoShortName[] =
    "パス名に扱えない文字があり、このボリュームには短い名前もないため実行できません(%s)";
inline constexpr char kLaunchFailureFormat[] = "実行に失敗しました[%s](%d)";

}  // namespace mlx::launcher
