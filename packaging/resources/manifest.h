// Application manifests: the default one, the well-formedness check of a
// given one (expat), and the execution level a manifest requests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace mlx::res {

inline constexpr size_t kManifestMax = 64 * 1024;
inline constexpr uint16_t kManifestId = 1;  // CREATEPROCESS_MANIFEST_RESOURCE_ID

enum class ExecutionLevel { kAsInvoker, kRequireAdministrator };

// The default manifest: requestedExecutionLevel `level` (uiAccess false)
// and supportedOS from Windows Vista to Windows 10/11.
std::string DefaultManifest(ExecutionLevel level);

// False with a message ("mismatched tag at line 3, column 2") when
// `manifest` is empty, larger than kManifestMax or not well-formed XML.
bool CheckManifest(std::span<const uint8_t> manifest, std::string& error);

// The `level` attribute of the first requestedExecutionLevel element
// ("asInvoker", "requireAdministrator", ...); empty when there is none or
// the manifest is not well-formed.
std::string ManifestExecutionLevel(std::span<const uint8_t> manifest);

}  // namespace mlx::res
