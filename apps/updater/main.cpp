// The updater program: the XPC service inside NORV.app, or, started with "--finish", the
// finishing step that swaps the application bundle. Builds the Linux adapters and hands them
// to the updater.
#include <cstdio>
#include <malloc.h>
#include <filesystem>
#include <string>
#include <vector>

#include "adapters/linux/codesign/CmsCodeSigning.h"
#include "adapters/linux/system/LinuxBundle.h"
#include "adapters/linux/process/LibarchiveUnpacker.h"
#include "adapters/linux/process/LinuxProcesses.h"
#include "adapters/linux/process/LinuxWorkspace.h"
#include "adapters/linux/process/PosixFileAttributes.h"
#include "adapters/linux/system/SteadyBlockingClock.h"
#include "adapters/linux/system/StdoutLog.h"
#include "adapters/linux/system/SyslogSystemLog.h"
#include "adapters/linux/system/SystemClock.h"
#include "adapters/linux/xpc/UnixSocketXpc.h"
#include "adapters/linux/system/XdgFolders.h"
#include "foundation/DeploymentSettings.h"
#include "updater/UpdaterEntry.h"

int main(int argc, char** argv) {
    using namespace norv;
    // Line by line, so that a line reaches a reader of the output before the process waits.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // A fixed threshold for blocks of their own: the allocator otherwise raises it after each
    // large block freed, and the large passing blocks of an unpack and its check would then stay
    // in the heap for the rest of the run.
    ::mallopt(M_MMAP_THRESHOLD, 64 * 1024);
    const std::vector<std::string> arguments(argv, argv + argc);

    const LinuxBundle bundle;
    const XdgFolders folders(XdgEnvironment::fromProcess());
    const SystemClock clock;
    SteadyBlockingClock blockingClock;
    LinuxProcesses processes;
    LinuxWorkspace workspace;
    // The unpack records each file's digest as it writes it, and the check uses those of files
    // unchanged since instead of reading the bundle again.
    RecordedDigests unpackedDigests;
    const unsigned hashingThreads = CmsCodeSigning::defaultHashingThreads();
    CmsCodeSigning codeSigning{std::filesystem::path(DeploymentSettings::codeSigningTrustedRoots),
                               std::filesystem::path(DeploymentSettings::codeSigningNotaryRoots), hashingThreads,
                               &unpackedDigests};
    LibarchiveUnpacker unpacker(unpackedDigests, hashingThreads);
    PosixFileAttributes fileAttributes;
    SyslogSystemLog systemLog;
    StdoutLog standardOutput;
    UpdaterLog log(systemLog, standardOutput, folders, clock, processes.currentProcessIdentifier());
    UpdaterEnvironment environment{bundle,    folders,     clock,     blockingClock,  processes,
                                   workspace, codeSigning, unpacker, fileAttributes, log};
    UnixSocketXpc xpc(bundle.bundlePath(), codeSigning);
    return UpdaterEntry::run(arguments, environment, xpc);
}
