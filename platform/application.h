// The application as a whole: its menu, its activation and its end.
//
// Threads: main thread only, the delegate's callbacks included.
// Lifetime: the delegate is set once at launch and must live until the
// application has ended.
#pragma once

#include <string>

namespace talvo::platform {

// One item of the application menu. An empty command is a separator.
struct MenuItem {
  std::string command;
  std::string title;
  std::string accelerator;  // GTK accelerator text, e.g. "<Primary>r"; empty for none
};

class AppDelegate {
 public:
  virtual ~AppDelegate() = default;
  // The application was activated again: a second launch, the launcher.
  virtual void reopen() = 0;
  // A menu item or its accelerator was chosen.
  virtual void command(const std::string& id) = 0;
  // The application is ending, however it was asked to (GApplication
  // shutdown): the last moment to finish work.
  virtual void willTerminate() = 0;
};

}  // namespace talvo::platform
