// Helpers of the launcher's Wine tests: compiled programs made by the test
// itself, and the record the fixture interpreter writes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace mlx::launcher_test {

std::vector<uint8_t> ReadBytes(const std::filesystem::path& path);
void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

// Launcher template + script body (scrambled when a password is given) +
// trailer, as the compile operation lays them out.
std::vector<uint8_t> MakeCompiledProgram(const std::vector<uint8_t>& launcher,
                                         const std::string& script,
                                         const std::string& password);

// The fixture interpreter's record: field name -> raw bytes. Empty when the
// file is missing (the interpreter did not run); nullopt when it is garbled.
std::optional<std::map<std::string, std::string>> ReadRecord(const std::filesystem::path& path);

}  // namespace mlx::launcher_test
