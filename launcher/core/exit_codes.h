// The launcher's own exit codes, for the causes that keep it from starting
// the interpreter.
#pragma once

#include <cstdint>

namespace mlx::launcher {

// Once the interpreter ran, the launcher ends with the interpreter's exit
// code. When it could not start it, or could not see it end, it ends with
// one of these instead. Bit 29 marks an application's own code: no system
// error code or status sets it, and an interpreter's exit codes are small
// numbers, so none of these can be taken for either. The low byte tells the
// cause.
enum class LaunchExit : uint32_t {
  kNotFound = 0x204D5801,            // no interpreter anywhere
  kNoVersionInfo = 0x204D5802,       // it has no version resource
  kVersionTooLow = 0x204D5803,       // its file version is below 1.10
  kVersionQueryFailed = 0x204D5804,  // its version resource has no fixed-info block
  kCommandLineTooLong = 0x204D5805,  // the child command line does not fit
  kCreateProcessFailed = 0x204D5806, // CreateProcessA refused the command line
  kPathNotExpressible = 0x204D5807,  // a path has no form in the ANSI code page
  kInterpreterUnseen = 0x204D5808,   // the wait for its end or the query of its code failed
};

}  // namespace mlx::launcher
