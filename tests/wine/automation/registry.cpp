// Registry changes and reads that a test asks for before its program runs.
// Keys, names and data are CP932 bytes and go through the A functions as is.
#include "registry.h"

#include <windows.h>

namespace mlxauto {
namespace {

// Maps a root to its predefined handle. ClassesRoot leaves the switch, so it and any other value
// fall through to HKEY_CLASSES_ROOT.
HKEY RootKey(Root root) {
  switch (root) {
    case Root::CurrentUser:
      return HKEY_CURRENT_USER;
    case Root::LocalMachine:
      return HKEY_LOCAL_MACHINE;
    case Root::ClassesRoot:
      break;
  }
  return HKEY_CLASSES_ROOT;
}

// A null name makes the A functions address the key's default value, which is what an empty
// RegOp::name stands for.
const char* ValueName(const RegOp& op) { return op.name.empty() ? nullptr : op.name.c_str(); }

std::string Describe(const RegOp& op, const char* what, LONG status) {
  return std::string("registry ") + what + " of key \"" + op.key + "\" failed with error " + std::to_string(status);
}

void SetValue(const RegOp& op, Report& report) {
  HKEY key = nullptr;
  // Opens the key, or creates it with any missing parents. The stored size counts the terminator,
  // so "abc" is written as 4 bytes. A failure in either call is reported once, with the last
  // status.
  LONG status = RegCreateKeyExA(RootKey(op.root), op.key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
  if (status == ERROR_SUCCESS) {
    status = RegSetValueExA(key, ValueName(op), 0, REG_SZ, reinterpret_cast<const BYTE*>(op.data.c_str()),
                            static_cast<DWORD>(op.data.size() + 1));
    RegCloseKey(key);
  }
  if (status != ERROR_SUCCESS) report.problems.push_back(Describe(op, "set", status));
}

void DeleteKey(const RegOp& op, Report& report) {
  // Removes the key together with its subkeys and values. A missing key gives
  // ERROR_FILE_NOT_FOUND, which is not reported.
  LONG status = RegDeleteTreeA(RootKey(op.root), op.key.c_str());
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
    report.problems.push_back(Describe(op, "delete", status));
}

void GetValue(const RegOp& op, Report& report) {
  HKEY key = nullptr;
  std::optional<std::string> value;
  if (RegOpenKeyExA(RootKey(op.root), op.key.c_str(), 0, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS) {
    DWORD type = 0, size = 0;
    // The first query only learns the size. The second fills the buffer and lowers the size to the
    // bytes written. For example, "abc" stored with its terminator arrives as 4 bytes and is
    // trimmed to "abc".
    if (RegQueryValueExA(key, ValueName(op), nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
      std::string data(size, '\0');
      if (RegQueryValueExA(key, ValueName(op), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) ==
          ERROR_SUCCESS) {
        data.resize(size);
        if ((type == REG_SZ || type == REG_EXPAND_SZ) && !data.empty() && data.back() == '\0') data.pop_back();
        value = std::move(data);
      }
    }
    RegCloseKey(key);
  }
  // The value is pushed even when empty (nullopt), so reg_values keeps one entry per Get, in
  // order.
  report.reg_values.push_back(std::move(value));
}

}  // namespace

void ApplyRegistry(const std::vector<RegOp>& ops, Report& report) {
  // Ops run in request order, so a Get after a Set on the same value reads the new data. A failed
  // op does not stop the ones after it.
  for (const RegOp& op : ops) {
    switch (op.kind) {
      case RegOp::Kind::Set:
        SetValue(op, report);
        break;
      case RegOp::Kind::Delete:
        DeleteKey(op, report);
        break;
      case RegOp::Kind::Get:
        GetValue(op, report);
        break;
    }
  }
}

}  // namespace mlxauto
