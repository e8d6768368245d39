#include "platform/linux/glib_main_thread.h"

#include <glib.h>

#include <thread>

namespace talvo::platform::glib {

namespace {

gboolean runTask(gpointer data) {
  (*static_cast<Task*>(data))();
  return G_SOURCE_REMOVE;
}

void deleteTask(gpointer data) { delete static_cast<Task*>(data); }

}  // namespace

void GlibMainThread::post(Task task) {
  // An idle source always runs later, never inside this call, and sources of
  // one priority run in the order they were attached. The destroy-notify
  // frees the closure also when the source never runs.
  g_idle_add_full(G_PRIORITY_DEFAULT, runTask, new Task(std::move(task)), deleteTask);
}

void runDetached(Task work, Task done) {
  std::thread([work = std::move(work), done = std::move(done)]() mutable {
    work();
    g_idle_add_full(G_PRIORITY_DEFAULT, runTask, new Task(std::move(done)), deleteTask);
  }).detach();
}

bool GlibMainThread::isCurrent() const { return g_main_context_is_owner(g_main_context_default()); }

}  // namespace talvo::platform::glib
