// Writes the companion script, executable, to the path given: the installer
// carries it beside Melodex.app.

#include <sys/stat.h>

#include <cstdio>

#include "fileops/itunes.h"
#include "foundation/errors.h"
#include "foundation/files.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: stage_script PATH\n");
        return 2;
    }
    try {
        const std::string& text = CompanionScriptText();
        WriteWholeFile(argv[1], text.data(), text.size());
        if (chmod(argv[1], 0755) != 0) ThrowErrno(0);
    } catch (const CError& error) {
        std::fprintf(stderr, "stage_script: %s: %s\n", argv[1], ErrorMessage(error.code).c_str());
        return 1;
    }
    return 0;
}
