// File-system errors as the user reads them: the one place where errno
// values become sentences. Pure functions; any thread.
#pragma once

#include <optional>
#include <string>

namespace talvo {

// A failed file-system call: its errno value and, when the call was made on a
// path the user may see, that path.
struct FileError {
  int code = 0;
  std::string path;
};

namespace files {

// The sentence for a file-system error (none: a general hint). Errors without
// a sentence of their own give the system's description in the thread's
// language, with the error's path shown as "la carpeta de recepción" and
// homeFolder, when not empty, as "tu carpeta de usuario".
std::string fileErrorSentence(const std::optional<FileError>& error, const std::string& homeFolder);

// The system's description of an errno value in the calling thread's locale
// (its own, or the process's), as UTF-8; where that text is not UTF-8, the
// plain English one. Thread-safe, unlike strerror.
std::string systemErrorText(int code);

}  // namespace files
}  // namespace talvo
