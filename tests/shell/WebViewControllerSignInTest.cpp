// The web view controller gives the sign-in broker its two providers: the main window to present
// over and the environment's URL, which the Apple flow asks for its providers answer.
#include "platform/HttpError.h"
#include "shell/ShellFixture.h"
#include "support/FakeWebAuthenticationSessions.h"

namespace norv {
namespace {

class WebViewControllerSignInTest : public ShellFixture {
protected:
    void openWithSignIn() {
        WebViewController::Ports withAuth = ports();
        withAuth.nativeAuth = auth;
        windowController = WebWindowController::create(windows, withAuth);
        controller = windowController->webViewController();
        window = windows->made().back();
    }

    std::shared_ptr<NativeAuth> auth = NativeAuth::create(
        {rig.queue, rig.bundle, http, std::make_shared<FakeWebAuthenticationSessions>(), windows, webViews, rig.workspace,
         nullptr, {}, {}});
};

TEST_F(WebViewControllerSignInTest, TheBrokerPresentsOverTheMainWindowAndAsksTheEnvironmentsServer) {
    storeEnvironment(AppEnvironment::production());
    openWithSignIn();
    EXPECT_EQ(auth->anchor(), window);
    EXPECT_EQ(auth->origin(), AppEnvironment::production().url());

    pageSaysReady();
    ASSERT_TRUE(webView().post(WebBridge::nativeHandlerName,
                               {{"name", "auth"}, {"payload", {{"action", "start"}, {"provider", "apple"}, {"nonce", "0123456789abcdef"}}}},
                               true, std::string(DeploymentSettings::productionHost)));
    ASSERT_TRUE(http->lastTask());
    EXPECT_EQ(http->lastTask()->request().url.absoluteString(), productionURL + "api/auth/providers");
    http->lastTask()->fail(HttpError::cancelledError());

    // Once the controller is gone the providers answer none.
    windowController.reset();
    controller.reset();
    EXPECT_FALSE(auth->anchor());
    EXPECT_FALSE(auth->origin());
}

}  // namespace
}  // namespace norv
