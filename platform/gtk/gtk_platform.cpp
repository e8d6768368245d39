#include "platform/gtk/gtk_platform.h"

#include <cstdio>
#include <string_view>

#include "build_settings.h"
#include "platform/gtk/trusted_certificate.h"
#include "platform/thread_queue.h"

namespace talvo::platform::gtk {

namespace {

const char* actionName(MenuItem::Action action) {
  switch (action) {
    case MenuItem::Action::About:
      return "about";
    case MenuItem::Action::Reload:
      return "reload";
    case MenuItem::Action::Hide:
      return "hide";
    case MenuItem::Action::Quit:
      return "quit";
    case MenuItem::Action::Separator:
      break;
  }
  return nullptr;
}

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

}  // namespace

GtkPlatform::GtkPlatform(GtkApplication* application, std::vector<std::string> arguments, std::string resourceDir)
    : application_(GTK_APPLICATION(g_object_ref(application))),
      arguments_(std::move(arguments)),
      resourceDir_(std::move(resourceDir)) {
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  static const GActionEntry kActions[] = {
      {"about", onAbout, nullptr, nullptr, nullptr, {}},
      {"reload", onReload, nullptr, nullptr, nullptr, {}},
      {"hide", onHide, nullptr, nullptr, nullptr, {}},
      {"quit", onQuit, nullptr, nullptr, nullptr, {}},
  };
  g_action_map_add_action_entries(G_ACTION_MAP(application_), kActions, G_N_ELEMENTS(kActions), this);
}

GtkPlatform::~GtkPlatform() {
  for (const char* name : {"about", "reload", "hide", "quit"}) {
    g_action_map_remove_action(G_ACTION_MAP(application_), name);
  }
  mainView_.reset();
  mainWindow_.reset();
  g_clear_object(&persistentContext_);
  g_clear_object(&ephemeralContext_);
  g_object_unref(application_);
}

std::unique_ptr<SerialQueue> GtkPlatform::makeSerialQueue(const std::string& label) {
  return std::make_unique<ThreadQueue>(label);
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

WebKitWebContext* GtkPlatform::webContext(bool persistentData) {
  if (!persistentData) {
    if (!ephemeralContext_) {
      ephemeralContext_ = webkit_web_context_new_ephemeral();
      trustServiceCertificate(ephemeralContext_);
    }
    return ephemeralContext_;
  }
  if (!persistentContext_) {
    const std::string dataDir = userPath(g_get_user_data_dir());
    const std::string cacheDir = userPath(g_get_user_cache_dir());
    g_mkdir_with_parents(dataDir.c_str(), 0700);
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", dataDir.c_str(), "base-cache-directory", cacheDir.c_str(), nullptr);
    persistentContext_ = webkit_web_context_new_with_website_data_manager(manager);
    // WebKitGTK keeps cookies in memory unless told where to store them.
    gchar* cookies = g_build_filename(dataDir.c_str(), "cookies.sqlite", nullptr);
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager), cookies,
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    g_free(cookies);
    g_object_unref(manager);
    trustServiceCertificate(persistentContext_);
  }
  return persistentContext_;
}

WebView& GtkPlatform::createMainWebView(const WebViewConfig& config, WebViewDelegate& delegate) {
  mainView_ = std::make_unique<WebKitView>(ViewKind::Main, webContext(config.persistentData), config, delegate);
  return *mainView_;
}

Window& GtkPlatform::createMainWindow(const WindowConfig& config, WebView& content, AppDelegate& delegate) {
  // The content is a view this platform made; anything else shows no content.
  auto* view = dynamic_cast<WebKitView*>(&content);
  appDelegate_ = &delegate;
  mainWindow_ = std::make_unique<AppWindow>(application_, config, view ? view->widget() : nullptr, delegate);
  applicationName_ = config.title;
  return *mainWindow_;
}

void GtkPlatform::installMenu(const std::vector<MenuItem>& items) {
  GMenu* menu = g_menu_new();
  GMenu* section = g_menu_new();
  for (const MenuItem& item : items) {
    const char* name = actionName(item.action);
    if (!name) {
      // A separator ends a section.
      if (g_menu_model_get_n_items(G_MENU_MODEL(section)) > 0) g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
      g_object_unref(section);
      section = g_menu_new();
      continue;
    }
    const std::string detailed = std::string("app.") + name;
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
  if (mainWindow_) mainWindow_->refreshWindowButtons();
}

void GtkPlatform::activate() {
  if (mainWindow_) mainWindow_->present();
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

void GtkPlatform::showAbout() {
  GtkWindow* parent = mainWindow_ ? mainWindow_->gtkWindow() : nullptr;
  gtk_show_about_dialog(parent, "program-name", applicationName_.c_str(), "version", TALVO_VERSION,
                        "logo-icon-name", "", nullptr);
}

void GtkPlatform::onAbout(GSimpleAction*, GVariant*, gpointer data) { static_cast<GtkPlatform*>(data)->showAbout(); }

void GtkPlatform::onReload(GSimpleAction*, GVariant*, gpointer data) {
  auto* self = static_cast<GtkPlatform*>(data);
  if (self->appDelegate_) self->appDelegate_->reload();
}

void GtkPlatform::onHide(GSimpleAction*, GVariant*, gpointer data) {
  auto* self = static_cast<GtkPlatform*>(data);
  if (self->mainWindow_) self->mainWindow_->hide();
}

void GtkPlatform::onQuit(GSimpleAction*, GVariant*, gpointer data) {
  auto* self = static_cast<GtkPlatform*>(data);
  if (self->appDelegate_) self->appDelegate_->willTerminate();
  g_application_quit(G_APPLICATION(self->application_));
}

}  // namespace talvo::platform::gtk
