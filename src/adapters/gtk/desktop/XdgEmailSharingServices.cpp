/*
 * Offers an e-mail service only if the desktop can really compose one, then starts the mail tool
 * with arguments gathered from the setters. Recipients and subject must be set before perform,
 * which reads them once.
 */
#include "adapters/gtk/desktop/XdgEmailSharingServices.h"

#include <gio/gio.h>

namespace norv {
namespace {

class XdgEmailService final : public SharingService {
public:
    explicit XdgEmailService(std::string tool) : tool_(std::move(tool)) {}
    bool canPerform(const std::vector<std::string>& items) const override { return !items.empty(); }
    void setRecipients(const std::vector<std::string>& recipients) override { recipients_ = recipients; }
    void setSubject(const std::string& subject) override { subject_ = subject; }
    void perform(const std::vector<std::string>& items) override {
        std::vector<std::string> arguments{tool_, "--utf8", "--subject", subject_};
        // Only the first item becomes the body. With one item and two recipients the vector holds
        // 4 + 2 + 4 = 10 strings.
        if (!items.empty()) {
            arguments.push_back("--body");
            arguments.push_back(items.front());
        }
        // Each recipient as the value of "--to", so that none can be read as an option.
        for (const auto& recipient : recipients_) {
            arguments.push_back("--to");
            arguments.push_back(recipient);
        }
        // Collected only after the last push_back: a growing vector moves its strings, which could
        // leave earlier pointers dangling. The closing null marks the end for g_spawn_async.
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        g_spawn_async(nullptr, argv.data(), nullptr, GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL),
                      nullptr, nullptr, nullptr, nullptr);
    }

private:
    std::string tool_;
    std::vector<std::string> recipients_;
    std::string subject_;
};

}  // namespace

std::shared_ptr<SharingService> XdgEmailSharingServices::composeEmail() {
    gchar* tool = g_find_program_in_path("xdg-email");
    if (!tool) return nullptr;
    std::string path = tool;
    g_free(tool);
    GAppInfo* handler = g_app_info_get_default_for_uri_scheme("mailto");
    if (!handler) return nullptr;
    g_object_unref(handler);
    return std::make_shared<XdgEmailService>(path);
}

}  // namespace norv
