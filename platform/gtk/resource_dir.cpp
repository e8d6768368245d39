#include "platform/gtk/resource_dir.h"

#include <filesystem>
#include <system_error>

namespace talvo::platform::gtk {

std::string resourceDirFor(const std::string& exeDir, const std::string& buildTreeDir) {
  if (exeDir.empty()) return buildTreeDir;
  const std::filesystem::path installed =
      (std::filesystem::path(exeDir) / ".." / "share" / "talvo-control").lexically_normal();
  std::error_code error;
  if (std::filesystem::is_directory(installed, error)) return installed.string();
  return buildTreeDir;
}

std::string executableDir() {
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return exe.parent_path().string();
}

}  // namespace talvo::platform::gtk
