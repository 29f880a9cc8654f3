/*
 * Runs each task once on the default GLib main context, keeping it on the heap until delete_task
 * frees it as its source goes.
 */
#include "shell/main_thread.h"

#include <glib.h>

namespace larkspire::shell {

namespace {

gboolean run_task(gpointer data) {
    (*static_cast<MainThreadTask*>(data))();
    return G_SOURCE_REMOVE;
}

void delete_task(gpointer data) { delete static_cast<MainThreadTask*>(data); }

}  // namespace

void invoke_on_main(MainThreadTask task) {
    // Runs at once when the caller already owns the default context; defer_on_main instead always
    // queues the task.
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_task, new MainThreadTask(std::move(task)), delete_task);
}

void defer_on_main(MainThreadTask task) {
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, run_task, new MainThreadTask(std::move(task)), delete_task);
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
}

}  // namespace larkspire::shell
