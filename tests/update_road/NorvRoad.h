// The real NORV program updating itself: two sealed builds of NORV.app made from the built one,
// a feed and an archive served over HTTPS by a loopback server behind a TLS proxy of the test's
// own (the program reaches it through the standard proxy and CA-bundle environment), a private
// session bus, an X server and a home of the test's own. NORV writes its log lines to a file the test reads.
// Its main window shows the web environment stored in its defaults: the production one unless
// `showPage` stored a page of the test's own from the same loopback server.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/LoopbackHttpServer.h"
#include "support/TemporaryFolder.h"
#include "support/TestSigningIdentity.h"

namespace norv {

class TlsConnectProxy;

class NorvRoad {
public:
    static constexpr std::string_view archiveName = "NORV-2.0.0-arm64-mac.zip";
    static constexpr std::string_view archivePath = "/publish/darwin/arm64/NORV-2.0.0-arm64-mac.zip";

    // What the server answers for the archive; the feed always describes `described`.
    struct Archive {
        Archive() = default;
        Archive(std::string bytes, std::string described) : bytes(std::move(bytes)), described(std::move(described)) {}

        std::string bytes;
        std::string described;  // the bytes the feed's size and digest are of
        std::string version = "2.0.0";
        LoopbackHttpServer::Response response;  // body filled from `bytes`
        std::optional<std::string> feed;        // served in place of the feed
    };

    NorvRoad();
    ~NorvRoad();

    // A copy of the built NORV.app at `bundle` with the version, sealed by the build's identity
    // and notarized.
    // `change` runs on the copy before it is sealed; `signer` names key and certificate files in
    // place of the build's identity.
    struct Signer {
        std::filesystem::path key, certificates;
    };
    static void makeApp(const std::filesystem::path& bundle, std::string_view version,
                        const std::function<void(const std::filesystem::path&)>& change = {},
                        const std::optional<Signer>& signer = std::nullopt);
    // Replaces a file of a bundle by a new one rather than writing into it: bundle files are links
    // to the built bundle's.
    static void replaceFile(const std::filesystem::path& path, std::string_view content);
    // A zip of `bundle`'s folder item "NORV.app" as bytes.
    static std::string zipOf(const std::filesystem::path& folder, const std::vector<std::string>& items);
    static std::string sha512Base64(std::string_view bytes);

    void serve(Archive archive);

    std::filesystem::path applications() const { return folder / "Applications"; }
    std::filesystem::path installedApp() const { return applications() / "NORV.app"; }
    std::filesystem::path appSupport() const;
    std::filesystem::path updaterLog() const { return home / ".cache" / "com.brenhold.norv.updater" / "updater.log"; }
    std::string installedVersion() const;
    // The downloads left in NORV's temporary folder.
    std::vector<std::string> temporaryDownloads() const;

    // Starts the installed NORV with the test's home and waits for its update controller.
    void launch();
    // Waits for the log to hold the text from `from` on; the position after it, or none.
    std::optional<std::size_t> waitFor(std::string_view text, std::chrono::seconds limit = std::chrono::seconds(20),
                                       std::size_t from = 0) const;
    std::string log() const;
    // The menu command "Check for Updates…", through the application's actions on the bus.
    bool activate(std::string_view action) const;
    // The default button of the alert that has the keyboard.
    void pressReturn() const;
    // A click where the pointer is, which no test moves: the middle of the screen, where the
    // main window lies.
    void click() const;
    // Saves the screen as docs/screenshots/<name>.png.
    void screenshot(const std::string& name) const;
    // Waits for the first NORV to end and reaps it; its status.
    std::optional<int> waitForExit(std::chrono::seconds limit);
    // Asks every NORV of this home to quit, then ends any still running.
    void quitAll();

    // Makes the main window show the test's own page from `server` (through the stored web
    // environment, as a user's custom one). The page says ready and reports each update state it
    // receives to the server; `plan` is its query: "load=<action>" sends that update action once
    // loaded, "<status>=<action>" answers each state of that status with the action, as in
    // "load=status&idle=check&available=install".
    void showPage(std::string_view plan = "");
    // The update states the pages reported, in order: "<running version>: <status>[ <version>]".
    std::vector<std::string> pageReports() const;
    // Waits until the pages reported `report`; false when `limit` passes first.
    bool waitForPageReport(std::string_view report, std::chrono::seconds limit = std::chrono::seconds(20)) const;

    TemporaryFolder folder;
    std::filesystem::path home = folder / "home";
    std::unique_ptr<LoopbackHttpServer> server;

private:
    std::vector<std::string> environment() const;
    std::vector<pid_t> runningNorvs() const;

    TestSigningIdentity authority_ = TestSigningIdentity::root("NORV Road Test Authority");
    std::unique_ptr<TlsConnectProxy> proxy_;
    pid_t display_ = -1;
    std::string displayName_;
    pid_t bus_ = -1;
    std::string busAddress_;
    pid_t first_ = -1;
    int logDescriptor_ = -1;
};

}  // namespace norv
