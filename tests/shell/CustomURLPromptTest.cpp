// The custom-URL sheet: the proposed text, which texts it accepts, and what an answer changes.
#include "ShellFixture.h"

namespace norv {
namespace {

// Works on the window, the controllers and the rig of ShellFixture. An answer is given by filling
// the text field of the fake sheet and pressing a button by its title.
class CustomURLPromptTest : public ShellFixture {
protected:
    // Opens the window and the sheet; the sheet is the last alert shown.
    std::shared_ptr<FakeAlert> prompt() {
        // The window is opened once and reused, so several prompts in one test meet the same
        // controller. A test that wants a fresh start resets the controller first.
        if (!controller) open();
        controller->promptCustomURL();
        return rig.alerts->last();
    }
    void answer(const std::string& text, std::string_view button = "Load") {
        auto sheet = prompt();
        ASSERT_TRUE(sheet);
        sheet->textField()->setStringValue(text);
        sheet->press(button);
    }
    // Reads the raw stored value, so nullopt means that nothing was ever written, which the
    // controller's environment alone could not show, since production is also its default.
    std::optional<std::string> storedName() const {
        return rig.userDefaults->standard()->string(EnvironmentStore::environmentKey);
    }
};

TEST_F(CustomURLPromptTest, AsksInASheetOnTheMainWindow) {
    auto sheet = prompt();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->messageText(), "Custom URL");
    EXPECT_EQ(sheet->informativeText(), "Release builds load https only.");
    EXPECT_EQ(sheet->buttons(), (Strings{"Load", "Cancel"}));
    EXPECT_EQ(sheet->accessorySize().width, 360);
    EXPECT_EQ(sheet->accessorySize().height, 24);
    // The field has the keyboard focus from the start, so the user can type without clicking.
    EXPECT_TRUE(sheet->textFieldIsInitialFirstResponder());
    EXPECT_EQ(sheet->sheetWindow(), window);
}

TEST_F(CustomURLPromptTest, DoesNothingWhileTheViewIsInNoWindow) {
    // This controller is made directly and its view is built, but no window takes it, so there is
    // nothing to attach a sheet to.
    auto alone = WebViewController::create(ports());
    alone->view();
    alone->promptCustomURL();
    EXPECT_TRUE(rig.alerts->made().empty());
}

TEST_F(CustomURLPromptTest, ProposesTheCustomURLTheStoredOneOrTheLocalDefault) {
    struct Case {
        std::optional<AppEnvironment> environment;
        std::optional<std::string> storedText;
        std::string proposed;
    };
    // A stored custom URL is proposed even while another environment is current. Text that does
    // not parse as a URL, and no text at all, both fall back to the local default.
    const Case cases[] = {
        // The custom environment's URL is the stored custom URL.
        {AppEnvironment::custom(*Url::parse("https://dev.example.test/x")), std::nullopt, "https://dev.example.test/x"},
        {AppEnvironment::production(), "http://other.test/", "http://other.test/"},
        {AppEnvironment::production(), "not a url", "http://localhost:8080/"},
        {std::nullopt, std::nullopt, "http://localhost:8080/"},
    };
    for (const Case& c : cases) {
        // Both keys are cleared so that nothing stored by the previous case, a custom URL above
        // all, is proposed in this one.
        rig.userDefaults->standardSuite()->remove(EnvironmentStore::environmentKey);
        rig.userDefaults->standardSuite()->remove(EnvironmentStore::customURLKey);
        if (c.environment) storeEnvironment(*c.environment);
        if (c.storedText) rig.userDefaults->standard()->setString(EnvironmentStore::customURLKey, *c.storedText);
        // Dropping both controllers makes prompt() open a new window, which starts from the values
        // just stored. The new controller also gets its own content controller, free of what the
        // old one registered.
        windowController.reset();
        controller.reset();
        contentController = std::make_shared<FakeWebViewUserContentController>();
        auto sheet = prompt();
        ASSERT_TRUE(sheet);
        EXPECT_EQ(sheet->textField()->stringValue(), c.proposed) << c.storedText.value_or("(none)");
        sheet->press("Cancel");
    }
}

TEST_F(CustomURLPromptTest, AnAcceptedURLBecomesTheStoredCustomEnvironmentAndLoads) {
    struct Case {
        std::string typed;
        std::string url;
    };
    const Case cases[] = {
        {"  https://dev.example.test/app \n", "https://dev.example.test/app"},
        {"HTTP://localhost:8080/", "HTTP://localhost:8080/"},
        {"\thttp://127.0.0.1:3000", "http://127.0.0.1:3000"},
    };
    for (const Case& c : cases) {
        answer(c.typed);
        EXPECT_EQ(controller->environment(), AppEnvironment::custom(*Url::parse(c.url))) << c.typed;
        EXPECT_EQ(storedName(), "custom");
        // The text is compared as well as the parsed URL, since the next prompt proposes what is
        // stored here.
        EXPECT_EQ(rig.userDefaults->standard()->string(EnvironmentStore::customURLKey), c.url);
        EXPECT_EQ(loadedURLs().back(), c.url);
    }
    EXPECT_EQ(rig.alerts->withMessage("Not a URL"), nullptr);
}

TEST_F(CustomURLPromptTest, ARefusedTextShowsNotAURLAndChangesNothing) {
    open();
    for (std::string typed : {"localhost:8080", "ftp://files.example.test/", "https://", "", "javascript:alert(1)"}) {
        // Counted anew for each text, so one unwanted load cannot hide behind an earlier one.
        const std::size_t loads = webView().loads().size();
        answer(typed);
        auto refusal = rig.alerts->last();
        ASSERT_TRUE(refusal);
        EXPECT_EQ(refusal->messageText(), "Not a URL") << typed;
        EXPECT_EQ(refusal->informativeText(), "Enter a full http(s):// URL, e.g. http://localhost:8080/");
        EXPECT_TRUE(refusal->buttons().empty()) << "the platform's single default button";
        EXPECT_EQ(refusal->sheetWindow(), window);
        // Pressed by position, because the alert has no button titles to name.
        refusal->press(std::size_t{0});
        EXPECT_EQ(controller->environment(), AppEnvironment::production()) << typed;
        EXPECT_EQ(storedName(), std::nullopt);
        EXPECT_EQ(webView().loads().size(), loads);
    }
}

TEST_F(CustomURLPromptTest, CancelOrAControllerGoneChangesNothing) {
    answer("https://dev.example.test/", "Cancel");
    EXPECT_EQ(controller->environment(), AppEnvironment::production());
    // Only the prompt itself was shown; Cancel must not bring up the refusal.
    EXPECT_EQ(rig.alerts->shown().size(), 1u);

    auto sheet = prompt();
    sheet->textField()->setStringValue("https://dev.example.test/");
    // The sheet is still held here while its controller goes away. A late "Load" with a valid URL
    // must then store nothing.
    windowController.reset();
    controller.reset();
    sheet->press("Load");
    EXPECT_EQ(storedName(), std::nullopt);
}

}  // namespace
}  // namespace norv
