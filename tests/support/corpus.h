#pragma once
// The shared corpus of real-world MP3 and iTunes files (read-only). It lives
// beside the repository and is not part of a clone: tests that read it skip
// themselves when it is missing, and CI insists on it being there.

#include <gtest/gtest.h>

#include <string>

// MELODEX_CORPUS when set, else the folder chosen at build time.
std::string CorpusDir();
bool CorpusAvailable();
// Path of a file in the corpus, e.g. CorpusFile("mp3/x.mp3").
std::string CorpusFile(const std::string& relative);

// First statement of a test that reads the corpus.
#define SKIP_WITHOUT_CORPUS()                                                                     \
    do {                                                                                          \
        if (!CorpusAvailable())                                                                   \
            GTEST_SKIP() << "the corpus folder " << CorpusDir()                                   \
                         << " is missing (set MELODEX_CORPUS to the folder of real-world files)"; \
    } while (false)
