#include "platform/gtk/gtk_platform.h"

#include <glib-unix.h>
#include <glib/gstdio.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string_view>

#include "build_settings.h"
#include "platform/gtk/trusted_certificate.h"
#include "platform/linux/https/soup_https_client.h"
#include "platform/thread_queue.h"

namespace talvo::platform::gtk {

namespace {

// Trusts the development certificate compiled into a development build for
// the service host, and nothing more: WebKit's certificate checks stay on for
// every other certificate and host. A production build carries none and
// trusts the system store only. No certificate file is read at run time.
void trustServiceCertificate(WebKitWebContext* context) {
  const std::string_view pem = settings::kTrustedCertificatePem;
  if (pem.empty()) return;
  GError* error = nullptr;
  GTlsCertificate* certificate =
      g_tls_certificate_new_from_pem(pem.data(), static_cast<gssize>(pem.size()), &error);
  if (!certificate) {
    g_warning("the compiled-in development certificate does not load: %s", error->message);
    g_clear_error(&error);
    return;
  }
  webkit_web_context_allow_tls_certificate_for_host(context, certificate, settings::kServiceHost);
  g_object_unref(certificate);
}

std::string userPath(const char* base) {
  gchar* path = g_build_filename(base, "talvo-control", "webkit", nullptr);
  std::string result(path);
  g_free(path);
  return result;
}

// The application starts no downloads, so every download is one that a page
// or the context menu asked for: it is cancelled before it writes anything.
void cancelDownload(WebKitWebContext*, WebKitDownload* download, gpointer) { webkit_download_cancel(download); }

// Makes the folder, and missing parents, with mode 0700, and takes group and
// other permissions away from one that already exists: earlier builds let
// WebKit create the cache folder 0755, its records 0644 inside. The error
// text is empty on success.
std::string makePrivateFolder(const std::string& path) {
  if (g_mkdir_with_parents(path.c_str(), 0700) != 0 || g_chmod(path.c_str(), 0700) != 0) {
    return g_strerror(errno);
  }
  return {};
}

}  // namespace

GtkPlatform::GtkPlatform(GtkApplication* application, std::vector<std::string> arguments, std::string resourceDir,
                         std::string webExtensionDir, bool webSandbox)
    : application_(GTK_APPLICATION(g_object_ref(application))),
      arguments_(std::move(arguments)),
      resourceDir_(std::move(resourceDir)),
      webExtensionDir_(std::move(webExtensionDir)),
      webSandbox_(webSandbox) {
  // The window class's second half; GTK would capitalise the program name.
  gdk_set_program_class(settings::kApplicationId);
  // Every way the application ends (the Quit command, a signal, the session)
  // passes through its shutdown.
  shutdownHandler_ = g_signal_connect(application_, "shutdown", G_CALLBACK(onShutdown), this);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) signalSources_.push_back(g_unix_signal_add(signal, onQuitSignal, this));
}

GtkPlatform::~GtkPlatform() {
  for (guint source : signalSources_) g_source_remove(source);
  g_signal_handler_disconnect(application_, shutdownHandler_);
  for (const auto& command : commands_) g_action_map_remove_action(G_ACTION_MAP(application_), command->id.c_str());
  g_clear_object(&persistentContext_);
  g_clear_object(&ephemeralContext_);
  g_object_unref(application_);
}

std::unique_ptr<SerialQueue> GtkPlatform::makeSerialQueue(const std::string& label) {
  return std::make_unique<ThreadQueue>(label);
}

std::unique_ptr<RepeatingTimer> GtkPlatform::startRepeatingTimer(double intervalSeconds, Task fire) {
  return std::make_unique<glib::GlibRepeatingTimer>(intervalSeconds, std::move(fire));
}

std::optional<std::string> GtkPlatform::environment(const std::string& name) const {
  const char* value = g_getenv(name.c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

std::string GtkPlatform::desktopDir() const {
  const char* desktop = g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP);
  return desktop ? desktop : "";
}

std::string GtkPlatform::homeDir() const { return g_get_home_dir(); }

std::string dataFolderFor(const char* xdgDataHome, const std::string& homeDir) {
  if (xdgDataHome && xdgDataHome[0] == '/') return xdgDataHome;
  return homeDir + "/.local/share";
}

std::string userDataFolder() { return dataFolderFor(g_getenv("XDG_DATA_HOME"), g_get_home_dir()); }

WebKitWebContext* GtkPlatform::newContext(WebKitWebsiteDataManager* manager, const std::string& readableFolder) {
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  // Both before the context's first web process; later, WebKit ends the
  // application instead.
  webkit_web_context_set_sandbox_enabled(context, webSandbox_);
  if (webSandbox_ && !readableFolder.empty()) {
    webkit_web_context_add_path_to_sandbox(context, readableFolder.c_str(), TRUE);
  }
  g_signal_connect(context, "download-started", G_CALLBACK(cancelDownload), nullptr);
  trustServiceCertificate(context);
  return context;
}

WebKitWebContext* GtkPlatform::webContext(bool persistentData, const std::string& readableFolder) {
  WebKitWebContext*& context = persistentData ? persistentContext_ : ephemeralContext_;
  if (context) {
    if (webSandbox_ && !readableFolder.empty() &&
        std::find(sandboxFolders_.begin(), sandboxFolders_.end(), readableFolder) == sandboxFolders_.end()) {
      log("talvo-control: " + readableFolder + " cannot join a web context's sandbox after it was made");
    }
    return context;
  }
  if (!readableFolder.empty()) sandboxFolders_.push_back(readableFolder);
  if (!persistentData) {
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new_ephemeral();
    context = newContext(manager, readableFolder);
    g_object_unref(manager);
    return context;
  }
  const std::string dataDir = userPath(g_get_user_data_dir());
  const std::string cacheDir = userPath(g_get_user_cache_dir());
  // Both hold private pages and cookies. WebKit writes the HTTP disk cache
  // below the base cache folder (WebKitCache/) and creates what is missing
  // with the default modes, so the folders it is given must already be
  // private. A folder that cannot be made so is one this user does not own
  // or cannot write; WebKit then finds it as it is.
  for (const std::string& folder : {dataDir, cacheDir}) {
    const std::string error = makePrivateFolder(folder);
    if (!error.empty()) log("talvo-control: " + folder + " could not be made private: " + error);
  }
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", dataDir.c_str(), "base-cache-directory", cacheDir.c_str(), nullptr);
  // WebKitGTK keeps cookies in memory unless told where to store them.
  gchar* cookies = g_build_filename(dataDir.c_str(), "cookies.sqlite", nullptr);
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager), cookies,
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  g_free(cookies);
  context = newContext(manager, readableFolder);
  g_object_unref(manager);
  return context;
}

std::unique_ptr<HttpsClient> GtkPlatform::makeHttpsClient() {
  // The same trust as the web views: the development certificate for the
  // service host in a development build, the system store otherwise.
  return std::make_unique<glib::SoupHttpsClient>(settings::kTrustedCertificatePem, settings::kServiceHost);
}

std::unique_ptr<WebView> GtkPlatform::createWebView(const WebViewConfig& config, WebViewDelegate& delegate) {
  return std::make_unique<WebKitView>(webContext(config.persistentData, config.readableFolder), webExtensionDir_,
                                      config, delegate);
}

std::unique_ptr<Window> GtkPlatform::createWindow(const WindowConfig& config, WebView& content,
                                                  WindowDelegate& delegate) {
  // The content is a view this platform made; anything else shows no content.
  auto* view = dynamic_cast<WebKitView*>(&content);
  // Choosing the dark variant makes GTK read the theme again, which takes
  // the main thread for a while: the first window does it, after the first
  // page load has been asked for, and gives every window the icon.
  if (!themeChosen_) {
    themeChosen_ = true;
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
    setWindowIcon();
  }
  return std::make_unique<AppWindow>(application_, config, view ? view->widget() : nullptr, delegate);
}

std::unique_ptr<SecretStore> GtkPlatform::secretStore(const SecretItemId& item) {
  return std::make_unique<glib::LibsecretStore>(item);
}

void GtkPlatform::installMenu(const std::vector<MenuItem>& items) {
  GMenu* menu = g_menu_new();
  GMenu* section = g_menu_new();
  for (const MenuItem& item : items) {
    if (item.command.empty()) {
      // A separator ends a section.
      if (g_menu_model_get_n_items(G_MENU_MODEL(section)) > 0) g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
      g_object_unref(section);
      section = g_menu_new();
      continue;
    }
    commands_.push_back(std::make_unique<MenuCommand>(MenuCommand{this, item.command}));
    GSimpleAction* action = g_simple_action_new(item.command.c_str(), nullptr);
    g_signal_connect(action, "activate", G_CALLBACK(onCommand), commands_.back().get());
    g_action_map_add_action(G_ACTION_MAP(application_), G_ACTION(action));
    g_object_unref(action);
    const std::string detailed = "app." + item.command;
    g_menu_append(section, item.title.c_str(), detailed.c_str());
    const char* accelerators[] = {item.accelerator.c_str(), nullptr};
    const char* none[] = {nullptr};
    gtk_application_set_accels_for_action(application_, detailed.c_str(),
                                          item.accelerator.empty() ? none : accelerators);
  }
  if (g_menu_model_get_n_items(G_MENU_MODEL(section)) > 0) g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
  g_object_unref(section);
  gtk_application_set_app_menu(application_, G_MENU_MODEL(menu));
  g_object_unref(menu);
}

void GtkPlatform::showAbout(const std::string& name, Window* parent) {
  auto* window = dynamic_cast<AppWindow*>(parent);
  gtk_show_about_dialog(window ? window->gtkWindow() : nullptr, "program-name", name.c_str(), "version",
                        TALVO_VERSION, "logo-icon-name", "", nullptr);
}

void GtkPlatform::runDetached(Task work, Task done) { glib::runDetached(std::move(work), std::move(done)); }

namespace {

constexpr const char* kSaveDoneKey = "talvo-save-done";

void deleteSaveDone(gpointer data) { delete static_cast<Platform::SaveDone*>(data); }

void onSaveResponse(GtkDialog* dialog, gint response, gpointer) {
  // Taken off the dialog first: it runs once, after the dialog is gone.
  std::unique_ptr<Platform::SaveDone> done(
      static_cast<Platform::SaveDone*>(g_object_steal_data(G_OBJECT(dialog), kSaveDoneKey)));
  std::optional<std::string> path;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      path = chosen;
      g_free(chosen);
    }
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
  if (done) (*done)(std::move(path));
}

}  // namespace

void GtkPlatform::saveFileDialog(Window& parent, const std::string& proposedName, SaveDone done) {
  auto* window = dynamic_cast<AppWindow*>(&parent);
  GtkWidget* dialog = gtk_file_chooser_dialog_new(nullptr, window ? window->gtkWindow() : nullptr,
                                                  GTK_FILE_CHOOSER_ACTION_SAVE, g_dgettext("gtk30", "_Cancel"),
                                                  GTK_RESPONSE_CANCEL, g_dgettext("gtk30", "_Save"),
                                                  GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), proposedName.c_str());
  // Every answer, closing by the window manager included, is one response. A
  // dialog destroyed with its parent answers nothing and frees the callback.
  g_object_set_data_full(G_OBJECT(dialog), kSaveDoneKey, new SaveDone(std::move(done)), deleteSaveDone);
  g_signal_connect(dialog, "response", G_CALLBACK(onSaveResponse), nullptr);
  gtk_widget_show(dialog);
}

void GtkPlatform::setWindowIcon() {
  // The PNGs of the icon the desktop entry names, in the installed layout
  // beside the resources (the build tree repeats it), whatever the prefix.
  // Not the SVG: drawing it would load librsvg, several MiB, for one icon.
  GList* icons = nullptr;
  for (const char* size : {"48x48", "128x128"}) {
    const std::string path =
        resourceDir_ + "/../icons/hicolor/" + size + "/apps/" + settings::kApplicationId + ".png";
    GError* error = nullptr;
    if (GdkPixbuf* icon = gdk_pixbuf_new_from_file(path.c_str(), &error)) {
      icons = g_list_append(icons, icon);
    } else {
      log("talvo-control: no window icon " + path + ": " + error->message);
      g_clear_error(&error);
    }
  }
  gtk_window_set_default_icon_list(icons);
  g_list_free_full(icons, g_object_unref);
}

void GtkPlatform::quit() { g_application_quit(G_APPLICATION(application_)); }

void GtkPlatform::reopen() {
  if (appDelegate_) appDelegate_->reopen();
}

void GtkPlatform::openURL(const std::string& url) {
  // Fire and forget: the outcome of the default handler is not looked at.
  GdkAppLaunchContext* context = gdk_display_get_app_launch_context(gdk_display_get_default());
  g_app_info_launch_default_for_uri_async(url.c_str(), G_APP_LAUNCH_CONTEXT(context), nullptr, nullptr, nullptr);
  g_object_unref(context);
}

void GtkPlatform::log(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

void GtkPlatform::onCommand(GSimpleAction*, GVariant*, gpointer data) {
  auto* command = static_cast<MenuCommand*>(data);
  if (command->platform->appDelegate_) command->platform->appDelegate_->command(command->id);
}

gboolean GtkPlatform::onQuitSignal(gpointer data) {
  static_cast<GtkPlatform*>(data)->quit();
  return G_SOURCE_CONTINUE;
}

void GtkPlatform::onShutdown(GApplication*, gpointer data) {
  auto* self = static_cast<GtkPlatform*>(data);
  if (self->appDelegate_) self->appDelegate_->willTerminate();
}

}  // namespace talvo::platform::gtk
