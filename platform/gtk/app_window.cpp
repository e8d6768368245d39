#include "platform/gtk/app_window.h"

#include <gdk/gdkwayland.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace talvo::platform::gtk {

namespace {

// The backdrop behind the web view: a dark, slightly see-through blue-grey.
constexpr Color kBackdropColor{18 / 255.0, 25 / 255.0, 35 / 255.0, 0.78};

// The window paints its own background, so GTK's decoration paints none (it
// would cover the whole window where no compositor runs). Without a
// compositor GTK also puts a solid resize border around the window; it goes,
// so that the window is exactly its frame (the window manager's own resize
// keys still work). The header bar of the workspace title-bar style lets the
// window's colour show through.
constexpr const char* kStyleSheet =
    "window.talvo-window decoration { background: none; border: none; box-shadow: none; }"
    "window.talvo-window.solid-csd decoration { margin: 0; padding: 0; }"
    "headerbar.talvo-full-size, headerbar.talvo-full-size:backdrop {"
    "  background: none; border-color: transparent; box-shadow: none; }";

void installStyleSheet(GdkScreen* screen) {
  // One provider for the screen, kept for the life of the process.
  static GtkCssProvider* provider = nullptr;
  if (provider) return;
  provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, kStyleSheet, -1, nullptr);
  gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// "menu" is the application menu's button; GTK shows it when the desktop
// shell does not show the application menu itself.
constexpr const char* kDecorationLayout = "menu:minimize,maximize,close";

// How long no configure event must come before the window manager's answer
// to a move or resize is taken as its last.
constexpr guint kSettleQuietMs = 150;

void setSource(cairo_t* cr, Color color) { cairo_set_source_rgba(cr, color.red, color.green, color.blue, color.alpha); }

}  // namespace

AppWindow::AppWindow(GtkApplication* application, const WindowConfig& config, GtkWidget* content,
                     WindowDelegate& delegate)
    : delegate_(delegate), title_(config.title), application_(application) {
  window_ = gtk_application_window_new(application);
  placesItself_ = !GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(window_));
  GtkWindow* window = GTK_WINDOW(window_);
  // A group of its own: a modal dialog joins its parent's group and then
  // blocks that window only, like a sheet, not every window of the
  // application. The window keeps the group alive.
  GtkWindowGroup* group = gtk_window_group_new();
  gtk_window_group_add_window(group, window);
  g_object_unref(group);
  gtk_window_set_title(window, title_.c_str());
  headerBar_ = gtk_header_bar_new();
  GtkHeaderBar* bar = GTK_HEADER_BAR(headerBar_);
  gtk_header_bar_set_title(bar, title_.c_str());
  gtk_header_bar_set_show_close_button(bar, TRUE);
  gtk_header_bar_set_decoration_layout(bar, kDecorationLayout);
  gtk_window_set_titlebar(window, headerBar_);

  GdkScreen* screen = gtk_widget_get_screen(window_);
  installStyleSheet(screen);
  if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window_, visual);
  gtk_widget_set_app_paintable(window_, TRUE);
  gtk_style_context_add_class(gtk_widget_get_style_context(window_), "talvo-window");

  content_ = gtk_overlay_new();
  backdrop_ = gtk_drawing_area_new();
  gtk_container_add(GTK_CONTAINER(content_), backdrop_);
  if (content) gtk_overlay_add_overlay(GTK_OVERLAY(content_), content);
  gtk_container_add(GTK_CONTAINER(window_), content_);
  gtk_widget_show_all(content_);
  gtk_widget_show(headerBar_);

  // Sizes below include the title bar, which GTK leaves out.
  const int barHeight = config.sizeIsContent ? 0 : titleBarHeight();
  gtk_window_set_default_size(window, static_cast<int>(config.frameSize.width),
                              std::max(1, static_cast<int>(config.frameSize.height) - barHeight));
  frame_ = {0, 0, config.frameSize.width, config.frameSize.height - barHeight + titleBarHeight()};
  setMinSize(config.minSize);

  g_signal_connect(window_, "delete-event", G_CALLBACK(onDelete), this);
  // After GTK's own handler, which restores the title bar and the decoration
  // border when full screen ends, so that the delegate sees the window whole.
  g_signal_connect_after(window_, "window-state-event", G_CALLBACK(onWindowState), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(onConfigure), this);
  g_signal_connect(window_, "draw", G_CALLBACK(onDrawWindow), this);
  g_signal_connect(backdrop_, "draw", G_CALLBACK(onDrawBackdrop), this);
  appMenuHandler_ = g_signal_connect_swapped(application_, "notify::app-menu", G_CALLBACK(onAppMenu), this);
}

AppWindow::~AppWindow() {
  g_signal_handler_disconnect(application_, appMenuHandler_);
  if (settleSource_ != 0) g_source_remove(settleSource_);
  g_signal_handlers_disconnect_by_data(backdrop_, this);
  g_signal_handlers_disconnect_by_data(window_, this);
  gtk_widget_destroy(window_);
}

int AppWindow::titleBarHeight() const {
  // GTK 3 sizes a client-side decorated window without its title bar, and
  // counts the bar only while it is shown (not in full screen); so does this.
  if (!gtk_widget_get_visible(headerBar_) || !gtk_widget_get_child_visible(headerBar_)) return 0;
  int natural = 0;
  gtk_widget_get_preferred_height(headerBar_, nullptr, &natural);
  return natural;
}

Rect AppWindow::currentFrame() const {
  // GTK's position is the top-left corner of the title bar, inside any
  // decoration border or shadow. Where the compositor places windows it is
  // only that border: the origin asked for stands in for it.
  int x = static_cast<int>(frame_.x), y = static_cast<int>(frame_.y), width = 0, height = 0;
  if (placesItself_) gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
  gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
  return {static_cast<double>(x), static_cast<double>(y), static_cast<double>(width),
          static_cast<double>(height + titleBarHeight())};
}

Rect AppWindow::frame() const {
  if (!gtk_widget_get_mapped(window_) || framePending_ || narrowerPending_) return frame_;
  return currentFrame();
}

void AppWindow::setFrame(const Rect& frame, bool) {
  // Animation is a hint this backend does not follow. The window manager
  // answers a move or resize later; until then the frame is the one asked for.
  // A compositor that places windows answers only a new size, so a frame of
  // the current size, with nothing else on its way, awaits no answer.
  const bool awaited = framePending_ || narrowerPending_;
  frame_ = frame;
  framePending_ =
      gtk_widget_get_mapped(window_) && (placesItself_ || awaited || !(currentFrame() == requested(frame, false)));
  frameRetries_ = 0;
  narrowerPending_ = false;
  requestFrame(frame);
}

Rect AppWindow::requested(const Rect& frame, bool narrower) {
  return {static_cast<double>(static_cast<int>(frame.x)), static_cast<double>(static_cast<int>(frame.y)),
          static_cast<double>(std::max(1, static_cast<int>(frame.width) - (narrower ? 1 : 0))),
          static_cast<double>(std::max(1, static_cast<int>(frame.height)))};
}

void AppWindow::requestFrame(const Rect& frame, bool narrower) {
  const Rect asked = requested(frame, narrower);
  gtk_window_move(GTK_WINDOW(window_), static_cast<int>(asked.x), static_cast<int>(asked.y));
  gtk_window_resize(GTK_WINDOW(window_), static_cast<int>(asked.width),
                    std::max(1, static_cast<int>(asked.height) - titleBarHeight()));
}

void AppWindow::setMinSize(Size size) {
  // A size request on the content rather than geometry hints: GTK then adds
  // the title bar and the decoration border to the window manager's minimum
  // itself, which it does not do for hints.
  minSize_ = size;
  gtk_widget_set_size_request(content_, std::max(0, static_cast<int>(size.width)),
                              std::max(0, static_cast<int>(size.height) - titleBarHeight()));
}

void AppWindow::toggleFullScreen() {
  if (fullScreen_) {
    gtk_window_unfullscreen(GTK_WINDOW(window_));
  } else {
    gtk_window_fullscreen(GTK_WINDOW(window_));
  }
}

void AppWindow::setFullSizeContent(bool on) {
  // GTK 3 cannot lay content under a client-side title bar. The workspace
  // style is the nearest look: a header bar without title whose background is
  // transparent, so the window's colour runs from the top edge down.
  fullSizeContent_ = on;
  GtkStyleContext* style = gtk_widget_get_style_context(headerBar_);
  if (on) {
    gtk_header_bar_set_title(GTK_HEADER_BAR(headerBar_), nullptr);
    gtk_style_context_add_class(style, "talvo-full-size");
  } else {
    gtk_header_bar_set_title(GTK_HEADER_BAR(headerBar_), title_.c_str());
    gtk_style_context_remove_class(style, "talvo-full-size");
  }
  gtk_widget_queue_draw(window_);
}

void AppWindow::setOpaque(bool opaque) {
  opaque_ = opaque;
  gtk_widget_queue_draw(window_);
}

void AppWindow::setBackgroundColor(Color color) {
  background_ = color;
  gtk_widget_queue_draw(window_);
}

void AppWindow::setBackdropHidden(bool hidden) { gtk_widget_set_visible(backdrop_, !hidden); }

std::optional<Rect> AppWindow::visibleFrame() const {
  GdkDisplay* display = gtk_widget_get_display(window_);
  GdkMonitor* monitor = nullptr;
  if (GdkWindow* surface = gtk_widget_get_window(window_)) monitor = gdk_display_get_monitor_at_window(display, surface);
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return std::nullopt;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  return Rect{static_cast<double>(area.x), static_cast<double>(area.y), static_cast<double>(area.width),
              static_cast<double>(area.height)};
}

void AppWindow::deminiaturize() { gtk_window_deiconify(GTK_WINDOW(window_)); }

void AppWindow::present() {
  // A window hidden by hide() comes back where it was, not where the window
  // manager would place a new one.
  if (std::exchange(restorePosition_, false) && !gtk_widget_get_visible(window_)) {
    const int x = static_cast<int>(frame_.x), y = static_cast<int>(frame_.y);
    gtk_window_move(GTK_WINDOW(window_), x, y);
    // GTK sends no move equal to its last request, though the window manager
    // or the user may have moved the window since: the hidden X window is
    // put there directly, and the window manager maps it where it lies.
    GdkWindow* surface = gtk_widget_get_window(window_);
    if (surface && surfaceOffset_) gdk_window_move(surface, x + surfaceOffset_->first, y + surfaceOffset_->second);
  }
  gtk_window_present(GTK_WINDOW(window_));
}

void AppWindow::onAppMenu(gpointer data) {
  auto* self = static_cast<AppWindow*>(data);
  // GTK 3 builds the header bar's buttons when the window is realized and
  // does not look again when the application menu arrives later; setting the
  // layout rebuilds them.
  gtk_header_bar_set_decoration_layout(GTK_HEADER_BAR(self->headerBar_), kDecorationLayout);
}

void AppWindow::hide() {
  if (!gtk_widget_get_visible(window_)) return;
  frame_ = frame();
  framePending_ = false;
  narrowerPending_ = false;
  restorePosition_ = true;
  if (GdkWindow* surface = gtk_widget_get_window(window_); surface && gtk_widget_get_mapped(window_)) {
    int originX = 0, originY = 0, x = 0, y = 0;
    gdk_window_get_origin(surface, &originX, &originY);
    gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
    surfaceOffset_ = std::make_pair(originX - x, originY - y);
  }
  gtk_widget_hide(window_);
}

void AppWindow::center() {
  if (gtk_widget_get_mapped(window_) || restorePosition_) return;
  gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
}

gboolean AppWindow::onDelete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<AppWindow*>(data);
  self->delegate_.closeRequested(*self);
  return TRUE;  // never destroyed: the delegate decides what closing does
}

gboolean AppWindow::onWindowState(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* self = static_cast<AppWindow*>(data);
  if (event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) {
    self->iconified_ = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  }
  if (event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN) {
    const bool was = self->fullScreen_;
    self->fullScreen_ = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    if (was && !self->fullScreen_) self->delegate_.didExitFullScreen(*self);
  }
  return FALSE;
}

gboolean AppWindow::onConfigure(GtkWidget*, GdkEventConfigure*, gpointer data) {
  auto* self = static_cast<AppWindow*>(data);
  // The window manager answers one request with a burst of configure events
  // (the move, the new minimum size, then the size); the answer is looked at
  // once the burst has ended and GTK has taken the last size.
  if (!self->framePending_ && !self->narrowerPending_) return FALSE;
  if (self->settleSource_ != 0) g_source_remove(self->settleSource_);
  self->settleSource_ = g_timeout_add(kSettleQuietMs, onSettle, self);
  return FALSE;
}

gboolean AppWindow::onSettle(gpointer data) {
  // A configure event may answer an earlier request, such as the window
  // manager enforcing a new minimum size, while the frame asked for last is
  // still on its way; GTK then settles on the earlier answer. Asking again
  // gets the frame asked for. GTK sends no request that equals its last one,
  // so a retry after the frame itself asks for one point narrower, and the
  // answer to that is always followed by the frame itself again: the window
  // ends on exactly the frame asked for, or, after four retries, on the
  // window manager's answer to it. Until then frame() is the frame asked for.
  auto* self = static_cast<AppWindow*>(data);
  self->settleSource_ = 0;
  if (self->fullScreen_) {
    self->framePending_ = false;
    self->narrowerPending_ = false;
    return G_SOURCE_REMOVE;
  }
  const Rect now = self->currentFrame();
  const Rect& want = self->frame_;
  if (now == requested(want, false)) {
    // Reached; an answer to a narrower request may still come.
    self->framePending_ = false;
    return G_SOURCE_REMOVE;
  }
  if (self->narrowerPending_ && now == requested(want, true)) {
    // The narrower request's answer: now the frame itself differs from both
    // the window and GTK's last request.
    self->narrowerPending_ = false;
    self->framePending_ = true;
    self->requestFrame(want, false);
    return G_SOURCE_REMOVE;
  }
  if (!self->framePending_) {
    // Moved or resized by someone else since it was reached.
    self->narrowerPending_ = false;
    return G_SOURCE_REMOVE;
  }
  if (self->frameRetries_ >= 4 && !self->narrowerPending_) {
    self->framePending_ = false;
    return G_SOURCE_REMOVE;
  }
  ++self->frameRetries_;
  self->narrowerPending_ = !self->narrowerPending_;
  self->requestFrame(want, self->narrowerPending_);
  return G_SOURCE_REMOVE;
}

gboolean AppWindow::onDrawWindow(GtkWidget*, cairo_t* cr, gpointer data) {
  auto* self = static_cast<AppWindow*>(data);
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_paint(cr);
  // The background covers the header bar and the content, not the area that
  // client-side decorations keep for their shadow.
  GtkAllocation body{};
  gtk_widget_get_allocation(self->content_, &body);
  GdkRectangle area = body;
  if (gtk_widget_get_visible(self->headerBar_) && gtk_widget_get_child_visible(self->headerBar_)) {
    GtkAllocation title{};
    gtk_widget_get_allocation(self->headerBar_, &title);
    gdk_rectangle_union(&area, &title, &area);
  }
  Color color = self->background_;
  if (self->opaque_) color.alpha = 1;
  setSource(cr, color);
  cairo_rectangle(cr, area.x, area.y, area.width, area.height);
  cairo_fill(cr);
  cairo_restore(cr);
  return FALSE;
}

gboolean AppWindow::onDrawBackdrop(GtkWidget*, cairo_t* cr, gpointer) {
  setSource(cr, kBackdropColor);
  cairo_paint(cr);
  return FALSE;
}

}  // namespace talvo::platform::gtk
