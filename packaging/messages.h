// The compiler's user-visible texts, as code page 932 bytes.
#pragma once

namespace mlx {

enum class Message {
  kOutOfMemory,         // work buffer not allocated
  kCannotOpen,          // input not opened (recompile: output not created either)
  kAlreadyCompiled,     // compile input already ends in a trailer
  kCannotCreate,        // compile output not created
  kCannotRead,          // a read of the input failed
  kWriteErrorTemplate,  // "(1)": the launcher template
  kWriteErrorBody,      // "(2)": the script body (recompile: the script)
  kWriteErrorTrailer,   // "(3)": the 64-byte trailer
  kCompileDone,
  kNotCompiled,
  kVersionError,
  kPasswordNeeded,
  kPasswordWrong,
  kRecompileDone,
  kPasswordTooLong,     // command line
  kSameName,            // output would replace its own source
  kOverwriteQuestion,   // format with one %s: the output name
  kUsage,               // "/?"
};

const char* MessageText(Message message);

// Caption of every box of the compiler.
inline constexpr char kCaption[] = "Batch File Compiler for Marlixen";

}  // namespace mlx
