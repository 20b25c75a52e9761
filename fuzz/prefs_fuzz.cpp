// The preferences loader. The file is scrambled; with the first input byte
// odd the rest is taken as plain fields and scrambled here, so mutations
// reach the fields instead of dying at the first text.
#include <cstring>
#include <vector>

#include "foundation/prefs.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_targets.h"
#include "support/fake_shell.h"

namespace {

// The file's key, as the writer uses it.
constexpr uint8_t kKey[] = {'<', 'k', 'e', 's', 't', 'r', 'e', 'l', '>'};

template <size_t N>
void RequireTerminated(const char (&text)[N]) {
    if (std::memchr(text, 0, N) == nullptr) __builtin_trap();
}

}  // namespace

int FuzzPrefs(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool plain = data[0] & 1;
    std::vector<uint8_t> bytes(data + 1, data + size);
    if (plain) {
        const size_t n = bytes.size();
        for (size_t i = 4; i + 4 < n; ++i) {
            const uint32_t index = static_cast<uint32_t>(i);
            uint32_t k = (index * index + kKey[index % sizeof kKey]) % 256;
            bytes[i] ^= static_cast<uint8_t>(k == 0 ? 1 : k);
        }
    }
    CMemFile file(bytes.data(), bytes.size());
    CPrefs prefs;
    CRecordingShell shell;
    shell.hasWindows = (data[0] & 2) != 0;
    LoadPrefs(prefs, shell, file.path().c_str());
    RequireTerminated(prefs.userName);
    RequireTerminated(prefs.password);
    RequireTerminated(prefs.renamePattern);
    RequireTerminated(prefs.formEmail);
    RequireTerminated(prefs.formCountry);
    if (prefs.requestTimeout < 15 || prefs.requestRetries < 0) __builtin_trap();
    return 0;
}
