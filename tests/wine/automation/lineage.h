// Whether a process is the child of the process its parent id names.
//
// A process snapshot gives each process the id of the process that created
// it, but ids come back into use: under Wine an ended process's id is given
// out again once a few hundred ids are free. A long-lived process whose
// creator ended long ago (Wine's services.exe, its desktop process) then
// names whatever process holds that id now as its parent. It is a child of
// that process only when it was created while that process ran.
//
// Times are in any one unit and origin (FILETIME ticks in mlxauto).
#pragma once

#include <cstdint>
#include <optional>

namespace mlxauto {

struct Lifetime {
  std::uint64_t created = 0;
  std::optional<std::uint64_t> ended;  // none while the process runs
};

constexpr bool CreatedDuring(std::uint64_t child_created, const Lifetime& parent) {
  return child_created >= parent.created && (!parent.ended || child_created <= *parent.ended);
}

}  // namespace mlxauto
