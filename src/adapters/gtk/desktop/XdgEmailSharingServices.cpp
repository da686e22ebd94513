/*
 * Offers e-mail composing by starting a command-line tool. `composeEmail` hands out a service only
 * when the tool and a mailto handler are found; the caller sets recipients and subject on it
 * before `perform`, which starts the tool and returns without waiting. Failures to start and
 * failing exits both go to the log, if there is one.
 */
#include "adapters/gtk/desktop/XdgEmailSharingServices.h"

#include <gio/gio.h>

namespace norv {
namespace {

class XdgEmailService final : public SharingService {
public:
    XdgEmailService(std::string tool, std::shared_ptr<Log> log) : tool_(std::move(tool)), log_(std::move(log)) {}
    bool canPerform(const std::vector<std::string>& items) const override { return !items.empty(); }
    void setRecipients(const std::vector<std::string>& recipients) override { recipients_ = recipients; }
    void setSubject(const std::string& subject) override { subject_ = subject; }
    void perform(const std::vector<std::string>& items) override {
        std::vector<std::string> arguments{tool_, "--utf8", "--subject", subject_};
        // Only the first item is used, as the body. Subject "Hi", item "text" and recipient "r"
        // give: tool --utf8 --subject Hi --body text --to r.
        if (!items.empty()) {
            arguments.push_back("--body");
            arguments.push_back(items.front());
        }
        // Each recipient as the value of "--to", so that none can be read as an option.
        for (const auto& recipient : recipients_) {
            arguments.push_back("--to");
            arguments.push_back(recipient);
        }
        // The pointers lead into the strings of `arguments`, which must not change until the spawn
        // call returns. The list has to end in a null pointer.
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        GPid pid = 0;
        GError* error = nullptr;
        // G_SPAWN_DO_NOT_REAP_CHILD leaves the exit status for the child watch below; without it
        // the watch could not collect the status.
        if (!g_spawn_async(nullptr, argv.data(), nullptr,
                           GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_DO_NOT_REAP_CHILD),
                           nullptr, nullptr, &pid, &error)) {
            if (log_) log_->line(std::string(XdgEmailSharingServices::failedLinePrefix) + error->message);
            g_error_free(error);
            return;
        }
        // The log is held weakly: the tool may end after the program began to close.
        using WeakLog = std::weak_ptr<Log>;
        // Runs from the main loop once the tool ends, perhaps after this service is gone, so it
        // touches nothing but its own weak log pointer, which the last function deletes with the
        // watch.
        g_child_watch_add_full(
            G_PRIORITY_DEFAULT, pid,
            [](GPid child, gint status, gpointer data) {
                g_spawn_close_pid(child);
                GError* failed = nullptr;
                // True only for a normal exit with status 0; otherwise `failed` is set, and is
                // freed below even when the log is gone.
                if (!g_spawn_check_wait_status(status, &failed)) {
                    if (auto log = static_cast<WeakLog*>(data)->lock()) {
                        log->line(std::string(XdgEmailSharingServices::failedLinePrefix) + "xdg-email: " +
                                  (failed ? failed->message : "failed"));
                    }
                }
                if (failed) g_error_free(failed);
            },
            new WeakLog(log_), [](gpointer data) { delete static_cast<WeakLog*>(data); });
    }

private:
    std::string tool_;
    std::shared_ptr<Log> log_;
    std::vector<std::string> recipients_;
    std::string subject_;
};

}  // namespace

XdgEmailSharingServices::XdgEmailSharingServices(std::shared_ptr<Log> log, std::string tool)
    : log_(std::move(log)), tool_(std::move(tool)) {}

// Null tells the caller that e-mail cannot be composed here. The service gets the path that was
// found, not the bare name.
std::shared_ptr<SharingService> XdgEmailSharingServices::composeEmail() {
    gchar* tool = g_find_program_in_path(tool_.c_str());
    if (!tool) return nullptr;
    std::string path = tool;
    g_free(tool);
    // Only the handler's existence matters, so its reference is released at once.
    GAppInfo* handler = g_app_info_get_default_for_uri_scheme("mailto");
    if (!handler) return nullptr;
    g_object_unref(handler);
    return std::make_shared<XdgEmailService>(path, log_);
}

}  // namespace norv
