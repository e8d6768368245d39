// Text evaluation on a real web view: the page's extension evaluates the
// script in the page world of the main frame and answers with the string's
// UTF-8 bytes, exactly; anything but a string is a failed evaluation. Needs a
// display; without one it is skipped and the binary says so by its exit
// status (skip_main.cpp); the end-to-end run gives it one.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/gtk/web_view.h"

namespace talvo::platform::gtk {
namespace {

constexpr const char* kPage = R"(<!doctype html><html><body>
<iframe srcdoc="<script>window.where = 'frame'</script>"></iframe>
<script>window.where = 'main'; window.answer = JSON.stringify({k: '\u00e9\u20ac\ud83d\ude00'});</script>
</body></html>)";

class PageDelegate final : public WebViewDelegate {
 public:
  bool allowNavigation(WebView&, const NavigationAction&) override { return true; }
  bool allowResponse(WebView&, bool) override { return true; }
  void newWindowRequested(WebView&, const NavigationAction&) override {}
  void loadStarted(WebView&) override {}
  void loadCommitted(WebView&) override {}
  void loadFinished(WebView&) override { finished = true; }
  void loadFailedBeforeCommit(WebView&, bool) override {}
  void webProcessTerminated(WebView&) override {}
  void pageMessage(WebView&, const std::string&, const FrameFacts&, SharedText) override {}

  bool finished = false;
};

bool runUntil(const bool& done) {
  const gint64 deadline = g_get_monotonic_time() + 30 * G_USEC_PER_SEC;
  while (!done && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, TRUE);
  return done;
}

TEST(TextEvaluation, AnswersAStringsExactBytesAndNothingElse) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  struct Case {
    const char* why;
    std::string script;
    std::optional<std::string> text;  // none: a failed evaluation
  };
  const Case cases[] = {
      {"the page world's own value, as UTF-8", "window.answer",
       std::string("{\"k\":\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"}")},
      {"the main frame, not a frame inside it", "window.where", std::string("main")},
      {"a NUL at the end is the string's own", "'ab\\0'", std::string("ab\0", 3)},
      {"an empty string is text", "''", std::string()},
      {"a number is not text", "42", std::nullopt},
      {"undefined is not text", "void 0", std::nullopt},
      {"a throw fails", "(() => { throw new Error('no'); })()", std::nullopt},
      {"a syntax error fails", "{", std::nullopt},
  };
  PageDelegate delegate;
  WebViewConfig config;
  config.messageHandlers = {"probe"};
  config.persistentData = false;
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  {
    WebKitView view(context, TALVO_WEB_EXTENSION_DIR, config, delegate);
    GtkWidget* window = gtk_offscreen_window_new();
    gtk_container_add(GTK_CONTAINER(window), view.widget());
    gtk_widget_show_all(window);
    view.loadHTML(kPage);
    ASSERT_TRUE(runUntil(delegate.finished)) << "the page never loaded";
    // The answer's text, or none for a failed evaluation.
    auto evaluate = [&view](const std::string& script) {
      bool answered = false;
      std::optional<std::string> text;
      view.evaluateForText(script, [&](bool ok, SharedText answer) {
        answered = true;
        if (ok) text = std::string(answer.view());
      });
      EXPECT_TRUE(runUntil(answered)) << script;
      return text;
    };
    for (const Case& c : cases) EXPECT_EQ(evaluate(c.script), c.text) << c.why;
    const std::optional<std::string> large = evaluate("'xy'.repeat(2500000)");
    ASSERT_TRUE(large) << "a large string whole";
    EXPECT_EQ(large->size(), 5'000'000u);
    EXPECT_EQ(large->find_first_not_of("xy"), std::string::npos);
    EXPECT_TRUE(large->ends_with("xy"));
    gtk_container_remove(GTK_CONTAINER(window), view.widget());
    gtk_widget_destroy(window);
  }
  g_object_unref(context);
}

}  // namespace
}  // namespace talvo::platform::gtk
