// The receiving folder on disk: making and checking it, opening it, proving
// that a file can be made in it, and removing what an abnormal end left in
// it. POSIX calls alone.
//
// Threads: whichever thread calls them (the receiver's: the file queue); they
// keep no state.
#pragma once

#include <string>
#include <string_view>

#include "base/unique_fd.h"

namespace talvo::files {

// parent and name joined by one "/", whatever separators parent ends with.
std::string pathIn(const std::string& parent, std::string_view name);

struct FolderCheck {
  enum class Result { Ready, CannotMake, CannotExamine, NotAFolder };
  Result result = Result::Ready;
  int code = 0;  // the errno of CannotMake and CannotExamine
};

// Makes the folder at path with mode 0700, and any missing parents, when it
// is absent; an existing one keeps its mode. Then the entry must be a real
// directory: a link, even to a directory, is NotAFolder.
FolderCheck makeReceivingFolder(const std::string& path);

// The folder at path opened for the *at calls, a link at its end not
// followed; empty with errno set when it cannot be opened.
UniqueFd openFolder(const std::string& path);

// Makes a probe file in the folder and removes it again: 0, or the errno of
// its creation.
int probeFolder(int directoryFD);

// Removes from the folder at path the part and probe files that an abnormal
// end (a killed process, a crash, a power cut) left: entries named exactly
// like ours (leftoverPartName) that are regular files owned by this user and
// that no running copy holds locked. Nothing else is touched, and an absent
// folder is not created.
void removeLeftoverPartFiles(const std::string& path);

}  // namespace talvo::files
