// The command line of the signing tool norv-codesign:
//
//   norv-codesign --identifier <id> --key <key.pem> --certificates <chain.pem>
//                 [--notary-key <key.pem> --notary-certificate <chain.pem>] <bundle>
//
// seals the bundle under the signing identifier with the key and its certificate chain (leaf
// first) and, with a notary identity, staples a notarization ticket. Nested bundles are signed by
// earlier runs. Exit status 0 on success, 1 when signing fails, 2 for a wrong command line.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace norv::CodeSignCommand {

// arguments without the program name.
int run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

}  // namespace norv::CodeSignCommand
