/*
 * Resolves the corpus folder from MELODEX_CORPUS when it is set and not empty, else from the
 * build-time folder, and joins paths under it.
 */
#include "support/corpus.h"

#include <cstdlib>
#include <filesystem>

std::string CorpusDir() {
    const char* chosen = std::getenv("MELODEX_CORPUS");
    return chosen != nullptr && chosen[0] != '\0' ? chosen : MELODEX_CORPUS_DIR;
}

bool CorpusAvailable() {
    std::error_code ec;
    return std::filesystem::is_directory(CorpusDir(), ec);
}

std::string CorpusFile(const std::string& relative) { return CorpusDir() + "/" + relative; }
