// The About panel over test doubles, with a program file whose date the test controls.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>

#include "shell/AboutPanel.h"
#include "support/CapturingLog.h"
#include "support/FakeAboutWindows.h"
#include "support/FakeBundle.h"
#include "support/FakeHttpSessionFactory.h"
#include "support/FakeInterfaceTheme.h"
#include "support/FakeSharingServices.h"
#include "support/FakeSupportDialogs.h"
#include "support/FakeSystemInfo.h"
#include "support/FakeWorkspace.h"
#include "support/InMemoryUserDefaults.h"
#include "support/ManualQueue.h"
#include "support/TemporaryFolder.h"

namespace norv {

// The doubles are built by the member initialisers, which run before the constructor body, so the
// body can already write into the folder and fill the bundle. Each double is a shared_ptr that a
// test can still reach after the panel has its ports, which is how tests change the theme or read
// the windows later.
struct AboutPanelRig {
    AboutPanelRig() {
        executable = folder.path() / "NORV";
        // The unnamed stream closes at the end of this statement, so the file exists with its
        // content before a test changes its modification time.
        std::ofstream(executable) << "program";
        bundle->setExecutablePath(executable);
        bundle->setInfoString("CFBundleShortVersionString", "1.2.3");
        bundle->setInfoString("CFBundleVersion", "45");
    }

    // Built from the current members at each call, so a double replaced beforehand, as
    // AppDelegateRig does with queue and defaults, is the one the panel gets. The fixed locale and
    // time zone keep the date text independent of the machine.
    AboutPanel::Ports ports() {
        return AboutPanel::Ports{queue,   log,      bundle,  defaults, systemInfo, theme,  windows,
                                 dialogs, sharing,  workspace, http,   "en_US",    "UTC"};
    }
    std::shared_ptr<AboutPanel> make() { return AboutPanel::create(ports()); }

    // Must stay above http, whose initialiser reads folder.path().
    TemporaryFolder folder;
    std::filesystem::path executable;
    std::shared_ptr<ManualQueue> queue = std::make_shared<ManualQueue>();
    std::shared_ptr<CapturingLog> log = std::make_shared<CapturingLog>();
    std::shared_ptr<FakeBundle> bundle = std::make_shared<FakeBundle>();
    std::shared_ptr<InMemoryUserDefaults> defaults = std::make_shared<InMemoryUserDefaults>();
    std::shared_ptr<FakeSystemInfo> systemInfo = std::make_shared<FakeSystemInfo>(OperatingSystemVersion{14, 5, 0});
    std::shared_ptr<FakeInterfaceTheme> theme = std::make_shared<FakeInterfaceTheme>();
    std::shared_ptr<FakeAboutWindows> windows = std::make_shared<FakeAboutWindows>();
    std::shared_ptr<FakeSupportDialogs> dialogs = std::make_shared<FakeSupportDialogs>();
    std::shared_ptr<FakeSharingServices> sharing = std::make_shared<FakeSharingServices>();
    std::shared_ptr<FakeWorkspace> workspace = std::make_shared<FakeWorkspace>();
    std::shared_ptr<FakeHttpSessionFactory> http = std::make_shared<FakeHttpSessionFactory>(folder.path());
};

}  // namespace norv
