// The support dialogs as a test drives them. A form is answered by the responder the test set
// (default: "Cancel" with the texts unchanged); the responder may type into the form through
// `FormSession::type`, which asks the enable rule again as each change would. Result messages
// are recorded.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/SupportDialogs.h"

namespace norv {

class FakeSupportDialogs final : public SupportDialogs {
public:
    struct FormSession {
        SupportFormContent content;
        std::string email;
        std::string message;
        SendEnabledRule rule;
        // The rule's answers: the first before showing, then one per change.
        std::vector<bool> sendEnabled;

        void typeEmail(std::string text) {
            email = std::move(text);
            sendEnabled.push_back(rule(email, message));
        }
        void typeMessage(std::string text) {
            message = std::move(text);
            sendEnabled.push_back(rule(email, message));
        }
        bool canSend() const { return !sendEnabled.empty() && sendEnabled.back(); }
    };
    using Responder = std::function<ModalResponse(FormSession&)>;
    struct Message {
        std::string text;
        AppearanceName appearance;
        friend bool operator==(const Message&, const Message&) = default;
    };

    SupportFormOutcome runForm(const SupportFormContent& content, SendEnabledRule sendEnabled) override {
        FormSession session{content, content.email, content.message, std::move(sendEnabled), {}};
        session.sendEnabled.push_back(session.rule(session.email, session.message));
        const ModalResponse response = responder ? responder(session) : ModalResponses::secondButton;
        forms.push_back(session);
        return SupportFormOutcome{response, session.email, session.message};
    }
    void runMessage(std::string_view text, AppearanceName appearance) override {
        messages.push_back(Message{std::string(text), appearance});
    }

    Responder responder;
    std::vector<FormSession> forms;
    std::vector<Message> messages;
};

}  // namespace norv
