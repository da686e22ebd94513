/*
 * Sets up a private desktop for the built application and plays its update server, so that an
 * update can run end to end on one machine. The constructor starts a loopback HTTP server, a TLS
 * proxy in front of it, an X server and a session bus, and environment() points a launched program
 * at all of them. A test builds signed bundles with makeApp(), packs them with zipOf() and offers
 * them through serve(), which shares one mutex-guarded record with the HTTP handler. Progress is
 * then seen by polling the log, the page's posted reports and the list of running programs.
 */
#include "NorvRoad.h"

#include <fcntl.h>
#include <gdk/gdk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "TlsConnectProxy.h"
#include "adapters/linux/codesign/CmsCodeSigning.h"
#include "adapters/linux/codesign/CodeSealer.h"
#include "adapters/linux/codesign/CodeSigningIdentity.h"
#include "adapters/linux/process/ProcessSpawn.h"
#include "foundation/Base64.h"
#include "foundation/Digest.h"
#include "support/ProgramsStartedFrom.h"
#include "support/TestArchive.h"
#include "update_core/BundleFacts.h"
#include "update_core/UpdaterXPC.h"

namespace norv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Goes both into the certificate's common name and to the proxy, so the two stay in step when it
// changes.
constexpr std::string_view updateHost = "updates.norv.example";
constexpr std::string_view feedPath = "/publish/darwin/arm64/latest-mac.yml";
// The page's script spells this path out itself, so the two must change together; pageReports()
// also selects requests by it.
constexpr std::string_view reportPath = "/report";

// The test's web application: one page that draws the update state as the real one would, with
// a focused "Install" button while an update is available, and tells the test what it received.
constexpr std::string_view page = R"(<!doctype html>
<html lang="en">
<head><meta charset="utf-8"><title>NORV</title>
<style>
  body { font: 16px sans-serif; background: #1c1e23; color: #e8e8e8; margin: 48px; }
  #state { font-size: 22px; margin: 24px 0; }
  button { font-size: 16px; padding: 8px 20px; }
</style></head>
<body>
<h1>NORV</h1>
<p id="running"></p>
<p id="state">No update news</p>
<button id="install" hidden>Install</button>
<script>
(() => {
  const handlers = window.webkit.messageHandlers;
  const send = (name, payload) => handlers.native.postMessage(payload === undefined ? { name } : { name, payload });
  const plan = new URLSearchParams(location.search);
  const running = window.norvNative ? window.norvNative.appVersion : '?';
  const install = document.getElementById('install');
  document.getElementById('running').textContent = 'Running NORV ' + running;
  install.addEventListener('click', () => send('update', { action: 'install' }));
  // Return anywhere on the page presses the button while it is shown.
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' && !install.hidden) install.click();
  });
  let reports = Promise.resolve();
  window.norv = {
    onUpdate(state) {
      const text = state.status + (state.version ? ' ' + state.version : '');
      document.getElementById('state').textContent =
        state.status === 'available' ? 'NORV ' + state.version + ' is available' : 'Update: ' + text;
      install.hidden = state.status !== 'available';
      if (!install.hidden) install.focus();
      handlers.log.postMessage('update ' + text);
      reports = reports.then(() => fetch('/report', { method: 'POST', body: running + ': ' + text })).catch(() => {});
      const action = plan.get(state.status);
      if (action) send('update', { action });
    },
  };
  send('ready');
  if (plan.get('load')) send('update', { action: plan.get('load') });
})();
</script>
</body>
</html>
)";

// A file that cannot be opened reads as an empty string, not as an error, so log() is simply empty
// before the first launch.
std::string readWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Blocks until the child ends. A program that cannot be started gives -1, so a caller that
// compares with 0 treats it like any other failure.
int run(const std::vector<std::string>& arguments, const std::vector<std::string>& environment, bool quiet = false) {
    SpawnOptions options;
    options.standardOutput = quiet ? -1 : 2;
    options.standardError = quiet ? -1 : 2;
    options.environment = environment;
    const auto child = spawnProcess(arguments.front(), arguments, options);
    return child ? waitForChild(*child) : -1;
}

// Looks in three fixed folders in this order and takes the first match; the PATH variable is not
// consulted.
std::string onPath(std::string_view program) {
    for (const char* folder : {"/usr/bin/", "/bin/", "/usr/local/bin/"}) {
        if (fs::exists(std::string(folder) + std::string(program))) return std::string(folder) + std::string(program);
    }
    // A program found in none of them keeps its bare name, which leaves the failure to the spawn
    // that follows.
    return std::string(program);
}

}  // namespace

// The archive on offer. The HTTP handler reads it while the test may be replacing it, so both
// sides hold the mutex.
struct NorvRoadServed {
    std::mutex mutex;
    NorvRoad::Archive archive;
};

// One record for the whole process, built at first use. An archive set through one road stays on
// offer to the next until serve() replaces it.
static NorvRoadServed& served() {
    static NorvRoadServed state;
    return state;
}

NorvRoad::NorvRoad() {
    // These folders have to exist before a launch, because environment() names them as the
    // program's home, cache, runtime and temporary places.
    fs::create_directories(home / ".config");
    fs::create_directories(home / ".cache");
    fs::create_directories(home / ".local" / "share");
    fs::create_directories(folder / "runtime");
    fs::create_directories(folder / "tmp");
    // The XDG rules demand that the runtime directory be accessible to its owner alone, mode 0700.
    fs::permissions(folder / "runtime", fs::perms::owner_all);
    fs::create_directories(applications());

    // The lock is held for the whole answer, so one reply never mixes two archives.
    server = std::make_unique<LoopbackHttpServer>([](const LoopbackHttpServer::Request& request) {
        std::lock_guard lock(served().mutex);
        const Archive& archive = served().archive;
        // A feed given by the test goes out word for word and takes the place of the generated
        // one.
        if (request.target == feedPath && archive.feed) return LoopbackHttpServer::Response::text(200, *archive.feed);
        if (request.target == feedPath) {
            // Digest and size come from `described`, while the download below sends `bytes`. A
            // test can make them differ, for instance describing 1000 bytes and sending 999, to
            // see how a mismatched download is treated.
            const std::string digest = sha512Base64(archive.described);
            return LoopbackHttpServer::Response::text(
                200, "version: " + archive.version + "\nfiles:\n  - url: " + std::string(archiveName) +
                         "\n    sha512: " + digest + "\n    size: " + std::to_string(archive.described.size()) +
                         "\npath: " + std::string(archiveName) + "\nsha512: " + digest + "\n");
        }
        // The plan travels in the query, so "/page?available=install" must match as well, while
        // "/pages" must not.
        if (request.target == "/page" || request.target.starts_with("/page?")) {
            LoopbackHttpServer::Response response = LoopbackHttpServer::Response::text(200, std::string(page));
            response.headers = {{"Content-Type", "text/html; charset=utf-8"}, {"Cache-Control", "no-store"}};
            return response;
        }
        if (request.target == reportPath) return LoopbackHttpServer::Response::text(200, "noted");
        if (request.target == archivePath) {
            // Status and headers are the test's own choice; whatever body that response carried is
            // overwritten with `bytes`.
            LoopbackHttpServer::Response response = archive.response;
            response.body = archive.bytes;
            return response;
        }
        return LoopbackHttpServer::Response::text(404, "not here");
    });
    // Issued by this road's own authority, whose certificate is saved below as authority.pem and
    // named in CURL_CA_BUNDLE. Without that variable the program would have no reason to accept
    // the site.
    const TestSigningIdentity site = authority_.issue({.commonName = std::string(updateHost),
                                                       .organizationalUnit = std::nullopt,
                                                       .extensionOids = {},
                                                       .extendedKeyUsage = "serverAuth"});
    // Needs the HTTP server's port, so the server has to exist first.
    proxy_ = std::make_unique<TlsConnectProxy>(std::string(updateHost), site, server->port());
    std::ofstream(folder / "authority.pem") << authority_.certificatePem();

    // An X server of this road's own, so that the keys it presses reach no other test's windows.
    int displayOut[2];
    // Close-on-exec keeps both pipe ends out of other children; the child gets its copy only
    // through the explicit mapping to descriptor 3, the number passed to -displayfd.
    if (::pipe2(displayOut, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    SpawnOptions displayOptions;
    displayOptions.descriptors = {{displayOut[1], 3}};
    const std::string xvfb = onPath("Xvfb");
    const auto display = spawnProcess(
        xvfb, {xvfb, "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"}, displayOptions);
    ::close(displayOut[1]);
    // The parent's write end is closed by now. Were it still open, the read below could never see
    // end of file if the X server died early.
    if (!display) throw std::runtime_error("no X server");
    display_ = *display;
    // Xvfb picks a free display and writes its number and a newline once it is ready, so this read
    // also serves as the wait for startup.
    char digit = 0;
    while (::read(displayOut[0], &digit, 1) == 1 && digit != '\n') displayName_ += digit;
    ::close(displayOut[0]);
    // A number such as 99 becomes the display name ":99".
    displayName_ = ":" + displayName_;

    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    // The bus and what it starts write nowhere: none of them may hold the test run's output open.
    SpawnOptions options;
    // Matches --print-address=1: the address arrives as one line on standard output and is read
    // like the display number.
    options.standardOutput = out[1];
    const std::string daemon = onPath("dbus-daemon");
    // Programs the bus starts should open on this road's display as well.
    options.environment = {"DISPLAY=" + displayName_};
    const auto bus = spawnProcess(daemon, {daemon, "--session", "--nofork", "--print-address=1"}, options);
    ::close(out[1]);
    if (!bus) throw std::runtime_error("no session bus");
    bus_ = *bus;
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') busAddress_ += c;
    ::close(out[0]);
}

NorvRoad::~NorvRoad() {
    // The programs go first, while their bus and display still run; then the bus, and the X server
    // last.
    quitAll();
    if (logDescriptor_ >= 0) ::close(logDescriptor_);
    for (const pid_t server : {bus_, display_}) {
        // A pid of 0 or below would make kill() address a group of processes instead of one
        // server.
        if (server <= 0) continue;
        ::kill(server, SIGTERM);
        // Collects the exit status, so no zombie outlives the road.
        waitForChild(server);
    }
}

// Writes a sibling file and renames it over the path, which gives the name a new inode. That
// matters because makeApp() hard-links its files to the build's bundle: writing in place would
// change the build too. Permissions are copied before the rename, while the old file can still be
// asked.
void NorvRoad::replaceFile(const fs::path& path, std::string_view content) {
    const fs::path temporary = path.string() + ".new";
    std::ofstream(temporary, std::ios::binary | std::ios::trunc) << content;
    fs::permissions(temporary, fs::status(path).permissions());
    fs::rename(temporary, path);
}

// The order matters: version and `change` alter the bundle first, then it is sealed, then stapled,
// since a later edit would no longer match the seal. `change` must replace files as replaceFile()
// does, not write into them, because they are shared with the build's bundle.
void NorvRoad::makeApp(const fs::path& bundle, std::string_view version,
                       const std::function<void(const fs::path&)>& change, const std::optional<Signer>& other) {
    fs::create_directories(bundle.parent_path());
    // Hard links avoid copying the contents but work only within one file system. Symbolic links
    // stay links.
    fs::copy(NORV_APP_BUNDLE, bundle,
             fs::copy_options::recursive | fs::copy_options::create_hard_links | fs::copy_options::copy_symlinks);
    const fs::path plist = bundle / "Contents" / "Info.plist";
    std::string text = readWhole(plist);
    for (const std::string key : {"CFBundleShortVersionString", "CFBundleVersion"}) {
        const std::size_t named = text.find("<key>" + key + "</key>");
        // Takes the first string element after the key. In "<string>1.2.3</string>" start lands on
        // the 1 and end - start is 5, so just the number is replaced.
        const std::size_t start = text.find("<string>", named) + std::string_view("<string>").size();
        const std::size_t end = text.find("</string>", start);
        // An absent key is caught here, before the text is touched.
        if (named == std::string::npos || end == std::string::npos) throw std::runtime_error("no " + key);
        text.replace(start, end - start, version);
    }
    replaceFile(plist, text);
    if (change) change(bundle);
    // `other` swaps only the signer; the notary's ticket below comes from the build's notary
    // identity either way.
    auto signer = other ? CodeSigningIdentity::load(other->key, other->certificates)
                        : CodeSigningIdentity::load(NORV_CODESIGN_KEY_FILE, NORV_CODESIGN_CERTIFICATES_FILE);
    auto notary = CodeSigningIdentity::load(NORV_NOTARY_KEY_FILE, NORV_NOTARY_CERTIFICATES_FILE);
    if (!signer || !notary) throw std::runtime_error("the build's signing identity does not load");
    const unsigned threads = CmsCodeSigning::defaultHashingThreads();
    if (auto sealed = CodeSealer::seal(bundle, "com.brenhold.norv", &*signer, threads); !sealed)
        throw std::runtime_error(sealed.error());
    if (auto stapled = CodeSealer::staple(bundle, *notary, threads); !stapled) throw std::runtime_error(stapled.error());
}

std::string NorvRoad::zipOf(const fs::path& folder, const std::vector<std::string>& items) {
    const fs::path archive = folder / "archive.zip";
    // A leftover from an earlier call must not get into the new archive. The second removal keeps
    // the folder as it was, since the bytes are returned in memory.
    fs::remove(archive);
    TestArchive::zip(archive, folder, items);
    std::string bytes = readWhole(archive);
    fs::remove(archive);
    return bytes;
}

// This is the form the feed carries: the 64 digest bytes become 88 Base64 characters.
std::string NorvRoad::sha512Base64(std::string_view bytes) { return Base64::encode(Sha512::hash(asBytes(bytes))); }

void NorvRoad::serve(Archive archive) {
    // Requests answered after this see the new archive as a whole, so an offer can change while
    // NORV runs.
    std::lock_guard lock(served().mutex);
    served().archive = std::move(archive);
}

fs::path NorvRoad::appSupport() const { return UpdaterXPC::appSupport(home, "com.brenhold.norv"); }

std::string NorvRoad::installedVersion() const {
    // Read afresh from disk at each call; a bundle whose facts cannot be read gives an empty
    // string.
    const auto facts = BundleFacts::read(installedApp());
    return facts ? facts->versionString : "";
}

std::vector<std::string> NorvRoad::temporaryDownloads() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder / "tmp")) {
        // Returns bare file names, not paths, and looks only at the top level of the folder that
        // TMPDIR names.
        if (entry.path().filename().string().starts_with("download-")) found.push_back(entry.path().filename());
    }
    return found;
}

// Both spellings of the proxy variables are set because programs differ in which they read, and
// the empty no_proxy pair exempts no host from the proxy. The memory backend keeps the user's
// desktop settings out of the test.
std::vector<std::string> NorvRoad::environment() const {
    return {"DISPLAY=" + displayName_,
            "HOME=" + home.string(),
            "XDG_CONFIG_HOME=" + (home / ".config").string(),
            "XDG_CACHE_HOME=" + (home / ".cache").string(),
            "XDG_DATA_HOME=" + (home / ".local" / "share").string(),
            "XDG_RUNTIME_DIR=" + (folder / "runtime").string(),
            "TMPDIR=" + (folder / "tmp").string(),
            "DBUS_SESSION_BUS_ADDRESS=" + busAddress_,
            "GSETTINGS_BACKEND=memory",
            "NO_AT_BRIDGE=1",
            // The proxy environment decides, through the desktop's resolver: a GNOME session
            // around the test would hand that decision to the memory backend's "none".
            "XDG_CURRENT_DESKTOP=",
            "https_proxy=" + proxy_->url(),
            "HTTPS_PROXY=" + proxy_->url(),
            "no_proxy=",
            "NO_PROXY=",
            "CURL_CA_BUNDLE=" + (folder / "authority.pem").string()};
}

void NorvRoad::launch() {
    // Opened once and in append mode, so a later launch adds to the same log and offsets returned
    // by waitFor() stay valid.
    if (logDescriptor_ < 0) {
        logDescriptor_ = ::open((folder / "norv.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    }
    const fs::path executable = installedApp() / "Contents" / "MacOS" / "NORV";
    SpawnOptions options;
    options.standardOutput = logDescriptor_;
    options.standardError = logDescriptor_;
    options.environment = environment();
    const auto child = spawnProcess(executable, {executable.string()}, options);
    if (!child) throw std::runtime_error("NORV does not start");
    // Only this direct child can be waited for; a NORV that the updater relaunches is found
    // through runningNorvs().
    first_ = *child;
}

std::string NorvRoad::log() const { return readWhole(folder / "norv.log"); }

// Returns the offset just past the match, to be passed as `from` in the next call so that old
// lines don't match again: five characters found at 100 give 105. The log is searched at least
// once, even with a limit of zero.
std::optional<std::size_t> NorvRoad::waitFor(std::string_view text, std::chrono::seconds limit,
                                             std::size_t from) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    do {
        const std::string now = log();
        if (const auto at = now.find(text, from); at != std::string::npos) return at + text.size();
        std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

// Calls fail until NORV has taken its name on the bus, so they are repeated quietly for about 20
// seconds. The "[]" and "{}" stand for no action parameter and no platform data.
bool NorvRoad::activate(std::string_view action) const {
    const std::string gdbus = onPath("gdbus");
    const std::vector<std::string> call = {gdbus, "call", "--session", "--dest", "com.brenhold.norv",
                                           "--object-path", "/com/brenhold/norv", "--method",
                                           "org.freedesktop.Application.ActivateAction", std::string(action), "[]", "{}"};
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (run(call, {"DBUS_SESSION_BUS_ADDRESS=" + busAddress_}, true) == 0) return true;
        std::this_thread::sleep_for(200ms);
    }
    return false;
}

// The key goes to whichever window has the focus on this road's display; on the test page, Return
// presses Install while that button is shown.
void NorvRoad::pressReturn() const { run({onPath("xdotool"), "key", "Return"}, {"DISPLAY=" + displayName_}); }

// Presses the left button wherever the pointer already is; it does not move it.
void NorvRoad::click() const { run({onPath("xdotool"), "click", "1"}, {"DISPLAY=" + displayName_}); }

void NorvRoad::screenshot(const std::string& name) const {
    // Tried once per process. If GDK cannot initialise, the picture is skipped without failing the
    // test.
    static const bool ready = gdk_init_check(nullptr, nullptr);
    if (!ready) return;
    // The last frames of the windows reach the screen.
    std::this_thread::sleep_for(700ms);
    // Opened by name, since the test process's default display may be a different one.
    GdkDisplay* display = gdk_display_open(displayName_.c_str());
    if (!display) return;
    GdkWindow* root = gdk_screen_get_root_window(gdk_display_get_default_screen(display));
    GdkPixbuf* pixbuf =
        gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
    if (!pixbuf) return;
    const fs::path screenshots = fs::path(NORV_BINARY_DIR) / "screenshots";
    fs::create_directories(screenshots);
    gdk_pixbuf_save(pixbuf, (screenshots / (name + ".png")).c_str(), "png", nullptr, nullptr);
    g_object_unref(pixbuf);
    gdk_display_close(display);
}

std::optional<int> NorvRoad::waitForExit(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // With no child left to wait for, the answer is nullopt at once. A limit of zero still makes
    // one check, which quitAll() relies on.
    while (first_ > 0) {
        int status = 0;
        if (::waitpid(first_, &status, WNOHANG) == first_) {
            // The pid may be reused once collected, so it must not be waited for or signalled
            // again.
            first_ = -1;
            // Follows the shell's convention: an ordinary exit gives its own code, and death by
            // SIGKILL, signal 9, gives 137.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
}

// The programs started from this test's folders: the first NORV, what it started and what the
// updater relaunched.
std::vector<pid_t> NorvRoad::runningNorvs() const {
    std::vector<pid_t> found;
    for (const StartedProgram& program : programsStartedFrom(folder.path())) found.push_back(program.pid);
    return found;
}

// Asks politely first and kills what remains, allowing up to 3 seconds after each signal. The list
// is taken again each time, so a program relaunched in between is included.
void NorvRoad::quitAll() {
    for (const int signal : {SIGTERM, SIGKILL}) {
        for (const pid_t pid : runningNorvs()) ::kill(pid, signal);
        const auto deadline = std::chrono::steady_clock::now() + 3s;
        while (!runningNorvs().empty() && std::chrono::steady_clock::now() < deadline) {
            // The first NORV is a direct child and stays a zombie until collected.
            waitForExit(std::chrono::seconds(0));
            std::this_thread::sleep_for(20ms);
        }
    }
    // The loop can end before it has collected the first child, because the list may already be
    // empty.
    if (first_ > 0) waitForExit(1s);
}

// Each plan entry pairs an update status with the action the page then sends: "available=install"
// installs without a click. The key "load" sends its action as soon as the page loads. The
// preferences file is written anew, replacing any settings it held.
void NorvRoad::showPage(std::string_view plan) {
    std::string url = server->url("/page");
    if (!plan.empty()) url += "?" + std::string(plan);
    std::string escaped;
    // The address goes into XML, where a bare ampersand is invalid: "a=1&b=2" is written as
    // "a=1&amp;b=2".
    for (const char c : url) escaped += c == '&' ? std::string("&amp;") : std::string(1, c);
    const fs::path preferences = home / ".config" / "norv" / "preferences";
    fs::create_directories(preferences);
    std::ofstream(preferences / "com.brenhold.norv.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<dict>\n"
           "\t<key>norv.environment</key>\n\t<string>custom</string>\n"
           "\t<key>norv.customURL</key>\n\t<string>"
        << escaped << "</string>\n</dict>\n</plist>\n";
}

std::vector<std::string> NorvRoad::pageReports() const {
    std::vector<std::string> reports;
    for (const auto& request : server->requests()) {
        // Each body is the running version, a colon and the state, such as "1.0.0: available
        // 1.1.0", so reports from before and after a relaunch can be told apart.
        if (request.method == "POST" && request.target == reportPath) reports.push_back(request.body);
    }
    return reports;
}

// The whole body must be equal, not just contain the text. Reports from the start of the road
// count too, so one that came earlier satisfies the call at once.
bool NorvRoad::waitForPageReport(std::string_view report, std::chrono::seconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    do {
        for (const auto& seen : pageReports()) {
            if (seen == report) return true;
        }
        std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

}  // namespace norv
