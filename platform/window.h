// A top-level window whose content is one web view.
//
// Threads: main thread only, the delegate's callbacks included.
// Lifetime: the feature that creates a window owns it (unique_ptr); closing
// by the user never destroys it (the delegate decides, usually hide()).
// Destroying it disconnects it. The delegate and the content view must
// outlive the window.
#pragma once

#include <optional>
#include <string>

#include "base/geometry.h"

namespace talvo::platform {

struct WindowConfig {
  std::string title;
  Size frameSize;  // the outer frame, title bar included
  Size minSize;
  // frameSize is the content's size below the title bar instead.
  bool sizeIsContent = false;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual Rect frame() const = 0;  // outer frame, title bar included
  virtual void setFrame(const Rect& frame, bool animate) = 0;
  virtual Size minSize() const = 0;
  virtual void setMinSize(Size size) = 0;
  virtual bool isFullScreen() const = 0;
  virtual void toggleFullScreen() = 0;
  // The workspace title-bar style: content under a transparent title bar
  // without title (true), or the normal title bar with its title (false).
  virtual bool fullSizeContent() const = 0;
  virtual void setFullSizeContent(bool on) = 0;
  virtual void setOpaque(bool opaque) = 0;
  virtual void setBackgroundColor(Color color) = 0;
  virtual Color backgroundColor() const = 0;
  virtual void setBackdropHidden(bool hidden) = 0;
  // Work area of the window's monitor, else of the primary monitor; empty
  // when there is no monitor at all.
  virtual std::optional<Rect> visibleFrame() const = 0;
  virtual bool isMiniaturized() const = 0;
  virtual void deminiaturize() = 0;
  // Shows the window, brings it to the front and gives it the keyboard focus.
  virtual void present() = 0;
  // Hides the window; present() shows it again.
  virtual void hide() = 0;
  // Places a window that was never shown in the centre of its monitor when it
  // is first shown; a window already placed keeps its place.
  virtual void center() = 0;
};

class WindowDelegate {
 public:
  virtual ~WindowDelegate() = default;
  // The user asked to close the window (delete-event).
  virtual void closeRequested(Window& window) = 0;
  // Full screen ended (window-state-event).
  virtual void didExitFullScreen(Window& window) = 0;
};

}  // namespace talvo::platform
