// Window over a GTK 3 GtkApplicationWindow: a header bar with the title and
// the close, minimise and maximise buttons above an overlay that holds a
// drawn dark translucent backdrop under the web view. The window has an RGBA
// visual and paints its own background (clear, or the colour it is given), so
// where a compositor runs the desktop shows through.
//
// Each window has a GtkWindowGroup of its own, so a modal dialog on it (the
// file chooser, the save dialog) blocks only that window.
//
// Closing the window is the delegate's to answer; the window is never
// destroyed by it. The frame
// is the outer frame with the header bar included, in root coordinates, read
// from the window; after setFrame it is the frame asked for until the window
// manager has answered. On Wayland the compositor places windows and tells
// no client where: a move is ignored, and the frame's origin is the one last
// asked for, while its size is read from the window.
//
// Threads: main thread only. The object owns the toplevel and destroys it in
// its destructor, which also ends every signal connection.
#pragma once

#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <utility>

#include "platform/window.h"

namespace talvo::platform::gtk {

class AppWindow final : public Window {
 public:
  // content: the widget shown above the backdrop (the web view), or null.
  AppWindow(GtkApplication* application, const WindowConfig& config, GtkWidget* content, WindowDelegate& delegate);
  ~AppWindow() override;
  AppWindow(const AppWindow&) = delete;
  AppWindow& operator=(const AppWindow&) = delete;

  Rect frame() const override;
  void setFrame(const Rect& frame, bool animate) override;
  Size minSize() const override { return minSize_; }
  void setMinSize(Size size) override;
  bool isFullScreen() const override { return fullScreen_; }
  void toggleFullScreen() override;
  bool fullSizeContent() const override { return fullSizeContent_; }
  void setFullSizeContent(bool on) override;
  void setOpaque(bool opaque) override;
  void setBackgroundColor(Color color) override;
  Color backgroundColor() const override { return background_; }
  void setBackdropHidden(bool hidden) override;
  std::optional<Rect> visibleFrame() const override;
  bool isMiniaturized() const override { return iconified_; }
  void deminiaturize() override;
  void present() override;
  // Hides the window; present() shows it again at the same frame.
  void hide() override;
  void center() override;

  GtkWindow* gtkWindow() const { return GTK_WINDOW(window_); }

 private:
  int titleBarHeight() const;
  Rect currentFrame() const;

  // Shows the application menu's button once the menu has been installed.
  static void onAppMenu(gpointer);
  static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer);
  static gboolean onWindowState(GtkWidget*, GdkEventWindowState*, gpointer);
  static gboolean onConfigure(GtkWidget*, GdkEventConfigure*, gpointer);
  static gboolean onSettle(gpointer);
  // The whole-point frame that requestFrame asks for; narrower: one point
  // less wide, so that a request differs from the one before it (see
  // onSettle).
  static Rect requested(const Rect& frame, bool narrower);
  void requestFrame(const Rect& frame, bool narrower = false);
  static gboolean onDrawWindow(GtkWidget*, cairo_t*, gpointer);
  static gboolean onDrawBackdrop(GtkWidget*, cairo_t*, gpointer);

  WindowDelegate& delegate_;
  const std::string title_;
  GtkApplication* application_;  // not owned; outlives its windows
  gulong appMenuHandler_ = 0;
  GtkWidget* window_ = nullptr;
  GtkWidget* headerBar_ = nullptr;
  GtkWidget* content_ = nullptr;  // the overlay below the title bar
  GtkWidget* backdrop_ = nullptr;
  bool placesItself_ = true;   // false on Wayland: moves are ignored, positions unknown
  Rect frame_;                 // asked for, or last seen while hidden
  bool framePending_ = false;  // a move or resize awaits the window manager
  int frameRetries_ = 0;       // re-requests of frame_ after a differing answer
  // The last request was one point narrower than frame_; its answer is
  // followed by frame_ itself again.
  bool narrowerPending_ = false;
  guint settleSource_ = 0;        // check of the window manager's answer, after a quiet spell
  bool restorePosition_ = false;  // hidden by hide(): present() puts it back at frame_
  // Where the toplevel's own GDK window lay against GTK's position when it
  // was last hidden (the client-side shadow); none before it was mapped.
  std::optional<std::pair<int, int>> surfaceOffset_;
  Size minSize_;
  bool fullScreen_ = false;
  bool iconified_ = false;
  bool fullSizeContent_ = false;
  bool opaque_ = false;
  Color background_ = kClearColor;
};

}  // namespace talvo::platform::gtk
