// The updater program's entry: the finishing step when "--finish" is among the arguments, the
// service of its host application otherwise.
#pragma once

#include <string>
#include <vector>

#include "platform/Xpc.h"
#include "updater/UpdaterEnvironment.h"

namespace norv::UpdaterEntry {

// `arguments` is the whole argument vector, the program path included. The exit status out;
// serving ends only when the service loop ends.
int run(const std::vector<std::string>& arguments, UpdaterEnvironment& environment, Xpc& xpc);

}  // namespace norv::UpdaterEntry
