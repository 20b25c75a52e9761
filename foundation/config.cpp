/*
 * Looks up a configuration value: the environment variable named in the key's row when it is set
 * and non-empty, otherwise the default compiled into the build.
 */
#include "foundation/config.h"

#include <cstdlib>

#include "build_config.h"

std::string ConfigValue(EConfigKey key) {
    struct Row {
        const char* env;
        const char* fallback;
    };
    // Rows follow the order of EConfigKey, because the key's integer value is the index.
    static constexpr Row kRows[] = {
        {"MELODEX_ID_HOST", MELODEX_DEFAULT_ID_HOST},
        {"MELODEX_LYRICS_A_HOST", MELODEX_DEFAULT_LYRICS_A_HOST},
        {"MELODEX_LYRICS_B_HOST", MELODEX_DEFAULT_LYRICS_B_HOST},
        {"MELODEX_VERSION_URL", MELODEX_DEFAULT_VERSION_URL},
        {"MELODEX_WEB_HOST", MELODEX_DEFAULT_WEB_HOST},
        {"MELODEX_HOME_PAGE", MELODEX_DEFAULT_HOME_PAGE},
        {"MELODEX_FP_VENDOR_HOST", MELODEX_DEFAULT_FP_VENDOR_HOST},
        {"MELODEX_ACCOUNT_PAGE", MELODEX_DEFAULT_ACCOUNT_PAGE},
        {"MELODEX_PURCHASE_PAGE", MELODEX_DEFAULT_PURCHASE_PAGE},
    };
    const Row& row = kRows[static_cast<int>(key)];
    const char* value = std::getenv(row.env);
    // An unset or empty variable falls back to the build default.
    return value && *value ? value : row.fallback;
}
