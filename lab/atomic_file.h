// Replacing a file's contents so that no reader ever sees a partial file
// under its name.
//
// Threads: any; the lab calls it on the lab queue and on the code runner's
// thread. No state.
#pragma once

#include <string>
#include <string_view>

namespace talvo {

// Writes data to a new temporary file (mode 0600) in path's folder, flushes
// it, renames it over path and flushes the folder. On any failure the
// temporary file is removed and path is untouched. True on success.
bool writeFileAtomically(const std::string& path, std::string_view data);

}  // namespace talvo
