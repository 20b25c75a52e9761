#pragma once
// The command line of melodex-idserver, callable in-process for tests.
// Exit status: 0 success, 1 failure (with a message), 2 usage error.

#include <ostream>
#include <string>
#include <vector>

int RunServerCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
