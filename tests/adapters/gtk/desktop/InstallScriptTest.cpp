// scripts/install in a temporary home: the bundle goes into ~/Applications whole, a launcher
// entry and the icon under the XDG data folder make NORV a desktop application; a NORV running
// from the old copy keeps it while a new one is swapped in; --remove takes all of it away and
// leaves the settings.
#include <gtest/gtest.h>

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/TemporaryFolder.h"

namespace norv {
namespace {

namespace fs = std::filesystem;

// Reads every byte, so it serves for the PNG comparison as well as for text. A file that cannot be
// opened gives an empty string.
std::string contents(const fs::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Makes missing parent folders first and replaces a file that is already there, which lets seal()
// stamp the same bundle twice.
void writeFile(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

// The status stays -1 when the script could not be started or was ended by a signal; otherwise it
// is the exit code.
struct Outcome {
    int status = -1;
    std::string output;
};

class InstallScript : public ::testing::Test {
protected:
    void SetUp() override {
        // A NORV.app whose program is a real executable, so a started copy runs from the bundle.
        fs::create_directories(source / "Contents" / "MacOS");
        // sleep reads the "60" that startInstalled() passes as its seconds, so a started copy
        // stays alive while the test examines it.
        fs::copy_file("/bin/sleep", source / "Contents" / "MacOS" / "NORV");
        fs::create_directories(source / "Contents" / "Resources");
        fs::copy_file(fs::path(NORV_SOURCE_DIR) / "apps" / "norv" / "AppIcon.png",
                      source / "Contents" / "Resources" / "AppIcon.png");
        writeFile(source / "Contents" / "Info.plist", "<plist/>\n");
        seal("first");
        fs::create_directories(home);
    }

    // Marks the source bundle, not the installed one. Once copied, the text tells which build a
    // folder holds: "first" or "second".
    void seal(const std::string& version) { writeFile(source / "Contents" / "_CodeSignature" / "CodeManifest", version); }

    Outcome install(std::vector<std::string> arguments) {
        // The array only borrows its pointers from the script member and the by-value arguments,
        // which both outlive the spawn. The closing null ends the list for g_spawn_sync.
        std::vector<gchar*> argv{const_cast<gchar*>(script.c_str())};
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        // This is a copy of the environment, so the changes reach only the child. Each g_environ
        // call takes over the array and may move it, hence the reassignments.
        gchar** environment = g_get_environ();
        environment = g_environ_setenv(environment, "HOME", home.c_str(), TRUE);
        // Without this variable the XDG default below HOME applies, which is where entry() and
        // icon() look.
        environment = g_environ_unsetenv(environment, "XDG_DATA_HOME");
        environment = g_environ_unsetenv(environment, "NORV_APPLICATIONS_FOLDER");
        gchar* out = nullptr;
        gint wait = 0;
        Outcome outcome;
        if (g_spawn_sync(nullptr, argv.data(), environment, G_SPAWN_STDERR_TO_DEV_NULL, nullptr, nullptr, &out, nullptr,
                         &wait, nullptr)) {
            // The wait status is not the exit code: exit 1 arrives as 256 on Linux, and
            // WEXITSTATUS turns it back into 1.
            outcome.status = WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
            outcome.output = out ? out : "";
        }
        g_free(out);
        g_strfreev(environment);
        return outcome;
    }

    // Starts the installed program; it runs until stopped.
    pid_t startInstalled() {
        const pid_t pid = fork();
        if (pid == 0) {
            execl(program().c_str(), "NORV", "60", nullptr);
            // Reached only if execl failed. _exit skips the static destructors and buffered output
            // that the child inherited from the test program.
            _exit(127);
        }
        // Running from the bundle once its program is the installed one.
        for (int i = 0; i < 500; ++i) {
            // Until execl takes effect, the link still names the test program. The wait is at most
            // 500 rounds of 10 ms, about 5 s, and the pid is returned even if that runs out. A
            // failed read sets the error code instead of throwing and counts as "not yet".
            std::error_code error;
            if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error) == program()) break;
            usleep(10000);
        }
        return pid;
    }
    void stop(pid_t pid) {
        // SIGKILL cannot be ignored, and waitpid returns only when the process has ended, so the
        // next run of the script no longer finds it.
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }

    // Finds old bundles by the prefix ".NORV.app."; the installed NORV.app lacks the leading dot
    // and does not match. The iterator throws if ~/Applications does not exist, so an install must
    // have come first.
    std::vector<fs::path> setAside() const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(applications())) {
            if (entry.path().filename().string().rfind(".NORV.app.", 0) == 0) found.push_back(entry.path());
        }
        return found;
    }

    fs::path applications() const { return home / "Applications"; }
    fs::path program() const { return applications() / "NORV.app" / "Contents" / "MacOS" / "NORV"; }
    fs::path entry() const { return home / ".local/share/applications/com.brenhold.norv.desktop"; }
    fs::path icon() const { return home / ".local/share/icons/hicolor/512x512/apps/com.brenhold.norv.png"; }

    // Declared first because source and home are initialised from its path, and so destroyed after
    // them.
    TemporaryFolder folder;
    fs::path source = folder.path() / "build" / "NORV.app";
    // The spaces make every run test the quoting in the script and in the launcher entry.
    fs::path home = folder.path() / "home with space";
    std::string script = (fs::path(NORV_SOURCE_DIR) / "scripts" / "install").string();
};

TEST_F(InstallScript, InstallsTheBundleWithALauncherEntryAndTheIcon) {
    const Outcome outcome = install({source.string()});
    ASSERT_EQ(outcome.status, 0) << outcome.output;
    EXPECT_EQ(contents(applications() / "NORV.app/Contents/_CodeSignature/CodeManifest"), "first");
    EXPECT_TRUE(fs::is_regular_file(program()));
    // The mask leaves only the owner's execute bit, so the other permissions do not matter.
    EXPECT_EQ(fs::status(program()).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    EXPECT_TRUE(setAside().empty());

    // The entry as the desktop's application list reads it.
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry().c_str());
    // GIO returns null when the Exec program does not exist, so this also covers the path written
    // into the entry.
    ASSERT_TRUE(info) << contents(entry());
    EXPECT_STREQ(g_app_info_get_name(G_APP_INFO(info)), "NORV");
    // The command line as the desktop splits it to start the program (a space in the home).
    gchar** command = nullptr;
    // Unquoted, the path would break at the first space and command[0] would end in "/home".
    ASSERT_TRUE(g_shell_parse_argv(g_app_info_get_commandline(G_APP_INFO(info)), nullptr, &command, nullptr));
    EXPECT_EQ(fs::path(command[0]), program());
    g_strfreev(command);
    EXPECT_TRUE(g_app_info_should_show(G_APP_INFO(info)));
    EXPECT_STREQ(g_desktop_app_info_get_categories(info), "Network;");
    gchar* iconName = g_icon_to_string(g_app_info_get_icon(G_APP_INFO(info)));
    // A theme icon name, not a path: it is the file name of icon() without ".png", found through
    // the hicolor folder.
    EXPECT_STREQ(iconName, "com.brenhold.norv");
    g_free(iconName);
    g_object_unref(info);
    EXPECT_EQ(contents(icon()), contents(source / "Contents/Resources/AppIcon.png"));
}

TEST_F(InstallScript, ARunningCopyKeepsItsFilesWhileTheNewOneIsSwappedInAndRemoveLeavesTheSettings) {
    ASSERT_EQ(install({source.string()}).status, 0);
    const pid_t running = startInstalled();
    // Changes the source only; the running copy still belongs to the bundle marked "first".
    seal("second");
    const Outcome again = install({source.string()});
    ASSERT_EQ(again.status, 0) << again.output;
    EXPECT_EQ(contents(applications() / "NORV.app/Contents/_CodeSignature/CodeManifest"), "second");
    const auto aside = setAside();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(contents(aside.front() / "Contents/_CodeSignature/CodeManifest"), "first");
    // The kernel's link follows a renamed file, so this shows that the old bundle was moved with
    // its program intact, neither overwritten nor deleted.
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(running) + "/exe"), aside.front() / "Contents/MacOS/NORV");
    // Signal 0 delivers nothing and only asks whether the process exists.
    EXPECT_EQ(kill(running, 0), 0);

    // A NORV running from the installed copy keeps it: removing is refused.
    const pid_t current = startInstalled();
    // Two copies run now, "first" from the folder set aside and "second" from the installed
    // bundle.
    EXPECT_EQ(install({"--remove"}).status, 1);
    EXPECT_TRUE(fs::exists(program()));
    // Both must have ended before the next --remove, which has to succeed and clear the set-aside
    // folder too.
    stop(current);
    stop(running);

    // Three files with different fates: the preferences and another program's entry must stay,
    // while the entry whose Exec is the installed program must go with it.
    writeFile(home / ".config/norv/preferences/com.brenhold.norv.plist", "<plist/>\n");
    writeFile(home / ".local/share/applications/other.desktop", "[Desktop Entry]\n");
    writeFile(home / ".local/share/applications/norv-com.example.desktop",
              "[Desktop Entry]\nExec=\"" + program().string() + "\" %u\n");
    const Outcome removed = install({"--remove"});
    ASSERT_EQ(removed.status, 0) << removed.output;
    EXPECT_FALSE(fs::exists(applications() / "NORV.app"));
    // Listing the folder also requires that --remove left ~/Applications itself in place.
    EXPECT_TRUE(setAside().empty());
    EXPECT_FALSE(fs::exists(entry()));
    EXPECT_FALSE(fs::exists(icon()));
    EXPECT_FALSE(fs::exists(home / ".local/share/applications/norv-com.example.desktop"));
    EXPECT_TRUE(fs::exists(home / ".local/share/applications/other.desktop"));
    EXPECT_TRUE(fs::exists(home / ".config/norv/preferences/com.brenhold.norv.plist"));
}

}  // namespace
}  // namespace norv
