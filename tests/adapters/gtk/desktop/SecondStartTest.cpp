// One NORV per desktop session, with two real processes on a private session bus: the running
// instance, and a second start that hands over to it and ends at once with status 0, bringing
// the window back whether it was closed or minimised.
#include <gtest/gtest.h>

#include <gdk/gdkx.h>
#include <poll.h>
#include <sys/wait.h>
#include <X11/Xlib.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "DesktopTestSupport.h"
#include "adapters/gtk/PrivateSessionBus.h"

namespace norv {
namespace {

using Clock = std::chrono::steady_clock;

// A program on the application object, started on the test's bus with its output piped.
class Instance {
public:
    Instance(const std::string& address, std::vector<std::string> arguments) {
        std::vector<gchar*> argv{const_cast<gchar*>(NORV_DESKTOP_INSTANCE)};
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        gchar** environment = g_environ_setenv(g_get_environ(), "DBUS_SESSION_BUS_ADDRESS", address.c_str(), TRUE);
        started_ = g_spawn_async_with_pipes(nullptr, argv.data(), environment, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                                            nullptr, &pid_, &input_, &output_, nullptr, nullptr);
        g_strfreev(environment);
    }
    ~Instance() {
        if (!started_) return;
        close(input_);  // the running instance ends when its input does
        if (!exitStatus(std::chrono::seconds(10))) kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, WNOHANG);
        close(output_);
    }
    bool started() const { return started_; }

    // The next line of its output; none when none comes within 10 s.
    std::optional<std::string> line() {
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        std::string text;
        while (Clock::now() < deadline) {
            pollfd ready{output_, POLLIN, 0};
            if (poll(&ready, 1, 100) <= 0) continue;
            char c = 0;
            if (read(output_, &c, 1) != 1) return std::nullopt;
            if (c == '\n') return text;
            text += c;
        }
        return std::nullopt;
    }
    void say(const std::string& text) {
        const std::string line = text + "\n";
        ASSERT_EQ(write(input_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }
    // Its exit status once it has ended, waiting at most `wait`.
    std::optional<int> exitStatus(Clock::duration wait) {
        if (status_) return status_;
        const auto deadline = Clock::now() + wait;
        while (true) {
            int raw = 0;
            if (waitpid(pid_, &raw, WNOHANG) == pid_) {
                status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
                return status_;
            }
            if (Clock::now() > deadline) return std::nullopt;
            g_usleep(10000);
        }
    }

private:
    bool started_ = false;
    GPid pid_ = 0;
    gint input_ = -1;
    gint output_ = -1;
    std::optional<int> status_;
};

bool viewable(Display* display, ::Window window) {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
}

bool within10s(const std::function<bool()>& done) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (Clock::now() > deadline) return false;
        g_usleep(10000);
    }
    return true;
}

TEST(SecondStart, HandsOverExitsAtOnceAndBringsTheWindowBackFromClosedOrMinimised) {
    if (!gtkReady()) GTEST_SKIP() << "no display";
    if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) GTEST_SKIP() << "not an X display";
    PrivateSessionBus bus;
    // The bus is the two programs' only; this test program itself stays off it.
    g_setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", TRUE);
    ASSERT_FALSE(bus.address().empty());
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    const std::string id = "com.brenhold.norv.secondstart" + std::to_string(getpid());

    Instance running(bus.address(), {id, "--first"});
    ASSERT_TRUE(running.started());
    const std::optional<std::string> shown = running.line();
    ASSERT_TRUE(shown && shown->rfind("window ", 0) == 0) << shown.value_or("no line");
    const ::Window window = std::stoul(shown->substr(7));
    ASSERT_TRUE(within10s([&] { return viewable(display, window); }));

    const std::vector<std::pair<const char*, std::function<void()>>> aways{
        {"closed", [&] { running.say("close"); }},
        // As a window manager minimises: the window is unmapped behind its program's back.
        {"minimised", [&] {
             XUnmapWindow(display, window);
             XFlush(display);
         }},
    };
    for (const auto& [away, sendAway] : aways) {
        SCOPED_TRACE(away);
        sendAway();
        ASSERT_TRUE(within10s([&] { return !viewable(display, window); }));
        Instance again(bus.address(), {id});
        EXPECT_EQ(again.exitStatus(std::chrono::seconds(10)), 0);
        EXPECT_EQ(running.line(), "reopen 0");
        EXPECT_TRUE(within10s([&] { return viewable(display, window); }));
    }

    // With the window on screen a start again changes nothing, and still ends at once.
    Instance again(bus.address(), {id});
    EXPECT_EQ(again.exitStatus(std::chrono::seconds(10)), 0);
    EXPECT_EQ(running.line(), "reopen 1");
}

}  // namespace
}  // namespace norv
