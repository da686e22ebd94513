// What the updater's service and finishing step use of the system, as ports. The program's
// entry builds the real ones; tests hand in doubles where a real one would wait or ask.
#pragma once

#include "platform/ArchiveUnpacker.h"
#include "platform/BlockingClock.h"
#include "platform/Bundle.h"
#include "platform/Clock.h"
#include "platform/CodeSigning.h"
#include "platform/FileAttributes.h"
#include "platform/Folders.h"
#include "platform/Processes.h"
#include "platform/Workspace.h"
#include "updater/UpdaterLog.h"

namespace norv {

struct UpdaterEnvironment {
    const Bundle& bundle;  // this program's own bundle, the service bundle
    const Folders& folders;
    const Clock& clock;
    BlockingClock& blockingClock;
    Processes& processes;
    Workspace& workspace;
    CodeSigning& codeSigning;
    ArchiveUnpacker& unpacker;
    FileAttributes& fileAttributes;
    UpdaterLog& log;
};

}  // namespace norv
