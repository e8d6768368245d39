/*
 * Finds folders by their fixed place relative to an executable's folder, and finds the running
 * executable's own folder through /proc. The two lookups differ only in the relative path they
 * hand to one shared helper, which answers a path only when a directory is really there.
 */
#include "platform/gtk/resource_dir.h"

#include <filesystem>
#include <system_error>

namespace talvo::platform::gtk {

namespace {

std::optional<std::string> folderBeside(const std::string& exeDir, const std::filesystem::path& relative) {
  // A relative folder would make the lookup depend on the working directory.
  const std::filesystem::path exe(exeDir);
  if (!exe.is_absolute()) return std::nullopt;
  // Normalising works on the text alone: /opt/x/bin gives /opt/x/share/talvo-control, and a
  // symlinked bin is not followed.
  const std::filesystem::path folder = (exe / ".." / relative).lexically_normal();
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) return std::nullopt;
  return folder.string();
}

}  // namespace

std::optional<std::string> resourceDirFor(const std::string& exeDir) {
  return folderBeside(exeDir, std::filesystem::path("share") / "talvo-control");
}

std::optional<std::string> webExtensionDirFor(const std::string& exeDir) {
  return folderBeside(exeDir, std::filesystem::path("lib") / "talvo-control" / "web-extensions");
}

std::string executableDir() {
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return exe.parent_path().string();
}

}  // namespace talvo::platform::gtk
