#include "platform/gtk/resource_dir.h"

#include <filesystem>
#include <system_error>

namespace talvo::platform::gtk {

std::optional<std::string> resourceDirFor(const std::string& exeDir) {
  // A relative folder would make the lookup depend on the working directory.
  const std::filesystem::path exe(exeDir);
  if (!exe.is_absolute()) return std::nullopt;
  const std::filesystem::path folder = (exe / ".." / "share" / "talvo-control").lexically_normal();
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) return std::nullopt;
  return folder.string();
}

std::string executableDir() {
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return exe.parent_path().string();
}

}  // namespace talvo::platform::gtk
