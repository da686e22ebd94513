// norv-codesign: see adapters/linux/CodeSignCommand.h for its command line.
#include <iostream>
#include <string>
#include <vector>

#include "adapters/linux/codesign/CodeSignCommand.h"

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    return norv::CodeSignCommand::run(arguments, std::cout, std::cerr);
}
