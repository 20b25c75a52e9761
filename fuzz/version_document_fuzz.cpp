// The version document as the version check receives it.
#include <string>

#include "fuzz/fuzz_targets.h"
#include "update/version_check.h"

int FuzzVersionDocument(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    CVersionCheck check;
    ParseVersionDocument(text.c_str(), text.size(), check);
    (void)NewVersionMessage(check);
    return 0;
}
