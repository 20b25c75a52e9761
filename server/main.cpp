// melodex-idserver: index well-tagged music, manage accounts and serve
// identifications to the application.
#include <cstdio>
#include <iostream>

#include "server/commands.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return RunServerCommand(args, std::cout, std::cerr);
}
