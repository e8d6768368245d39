// The readable-folder confinement on a real web view: a file:// page loads
// files of its folder and none outside it, by fetch, image or frame (WebKit
// refuses a file page's fetch of any file, inside included, on its own). Needs a
// display; without one it is skipped and the binary says so by its exit status
// (skip_main.cpp); the end-to-end run gives it one.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/gtk/web_view.h"

namespace talvo::platform::gtk {
namespace {

namespace fs = std::filesystem;

// Tries five loads and posts their outcomes as one JSON object. Each helper turns a refusal into
// the word "blocked" instead of rejecting, because one rejection would make Promise.all skip the
// post. The frame also gets a 3 second limit, in case no load event comes; whichever calls done
// first settles it.
constexpr const char* kPage = R"(<!doctype html><html><body><script>
const outside = new URL('../secret.txt', location.href).href;
const inside = new URL('inside.txt', location.href).href;
const read = url => fetch(url).then(r => r.text()).then(t => t.trim(), () => 'blocked');
const image = url => new Promise(done => { const i = new Image(); i.onload = () => done('loaded');
  i.onerror = () => done('blocked'); i.src = url; });
const frame = url => new Promise(done => { const f = document.createElement('iframe');
  f.onload = () => { let t = 'blocked'; try { t = f.contentDocument?.body?.textContent?.trim() || 'blocked'; }
  catch (e) {} done(t); }; f.src = url; document.body.appendChild(f);
  setTimeout(() => done('blocked'), 3000); });
Promise.all([read(inside), read(outside), image(new URL('dot.png', location.href).href),
             image(new URL('../dot.png', location.href).href), frame(outside)])
  .then(r => window.webkit.messageHandlers.probe.postMessage(
      {inside: r[0], outside: r[1], imageInside: r[2], imageOutside: r[3], frameOutside: r[4]}));
</script></body></html>)";

// A 1x1 PNG.
constexpr unsigned char kDot[] = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
                                  0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
                                  0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78,
                                  0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0x00, 0x05, 0x00, 0x01, 0xff, 0x89, 0x99,
                                  0x3d, 0x1d, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

// Lets the view navigate to the start page and nowhere else, and accepts only the main frame's
// main resource as a response. It keeps the body of the latest page message; the other callbacks
// have nothing to do here.
class Recorder final : public WebViewDelegate {
 public:
  explicit Recorder(std::string start) : start_(std::move(start)) {}
  bool allowNavigation(WebView&, const NavigationAction& action) override { return action.url == start_; }
  bool allowResponse(WebView&, bool mainFrameMainResource) override { return mainFrameMainResource; }
  void newWindowRequested(WebView&, const NavigationAction&) override {}
  void loadStarted(WebView&) override {}
  void loadCommitted(WebView&) override {}
  void loadFinished(WebView&) override {}
  void loadFailedBeforeCommit(WebView&, bool) override {}
  void webProcessTerminated(WebView&) override {}
  void pageMessage(WebView&, const std::string&, const FrameFacts&, SharedText body) override {
    // Copied out of the shared text, because the test reads the result after the view is gone.
    result = std::string(body.view());
  }

  // Empty until the page has posted, which is what ends the test's waiting loop.
  std::optional<std::string> result;

 private:
  std::string start_;
};

TEST(ReadableFolder, AFilePageReadsNothingOutsideItsFolder) {
  // GTK must be initialised before any widget is made. Unlike gtk_init, this call reports a
  // missing display instead of ending the program.
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  char pattern[] = "/tmp/talvo-confine-XXXXXX";
  const fs::path root = mkdtemp(pattern);
  fs::create_directories(root / "web");
  std::ofstream(root / "web/index.html") << kPage;
  std::ofstream(root / "web/inside.txt") << "inside";
  std::ofstream(root / "secret.txt") << "secret";
  // The same picture lies inside and outside the folder, so a difference in outcome cannot come
  // from the picture.
  for (const fs::path& dot : {root / "web/dot.png", root / "dot.png"}) {
    std::ofstream(dot, std::ios::binary).write(reinterpret_cast<const char*>(kDot), sizeof kDot);
  }
  const std::string start = "file://" + (root / "web/index.html").string();
  Recorder recorder(start);
  WebViewConfig config;
  config.messageHandlers = {"probe"};
  config.persistentData = false;
  // Only web is readable; secret.txt and the second dot.png lie one level above it.
  config.readableFolder = (root / "web").string();
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  {
    // The inner scope ends the view before its context is released and the files are removed.
    WebKitView view(context, TALVO_WEB_EXTENSION_DIR, config, recorder);
    GtkWidget* window = gtk_offscreen_window_new();
    gtk_container_add(GTK_CONTAINER(window), view.widget());
    gtk_widget_show_all(window);
    view.loadURL(start, 0);
    // Leaves ample room beyond the page's own 3 second frame limit. The loop has to run the main
    // context itself, since the view's callbacks arrive through it.
    const gint64 deadline = g_get_monotonic_time() + 30 * G_USEC_PER_SEC;
    while (!recorder.result && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, TRUE);
    // Destroying a container destroys its children as well. Taking the widget out first leaves it
    // to the view, which goes out of scope next.
    gtk_container_remove(GTK_CONTAINER(window), view.widget());
    gtk_widget_destroy(window);
  }
  g_object_unref(context);
  // Cleaned up before the first ASSERT, which would leave the test at once on failure.
  fs::remove_all(root);
  ASSERT_TRUE(recorder.result) << "the page never answered";
  const nlohmann::json result = nlohmann::json::parse(*recorder.result);
  // Shows that loading works at all; otherwise a view that loads nothing would pass the three
  // checks below.
  EXPECT_EQ(result["imageInside"], "loaded") << *recorder.result;
  EXPECT_EQ(result["outside"], "blocked") << *recorder.result;
  EXPECT_EQ(result["imageOutside"], "blocked") << *recorder.result;
  EXPECT_EQ(result["frameOutside"], "blocked") << *recorder.result;
}

}  // namespace
}  // namespace talvo::platform::gtk
