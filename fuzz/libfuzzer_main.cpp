// The libFuzzer program of one target; MELODEX_FUZZ_ENTRY names its entry.
#include "fuzz/fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return MELODEX_FUZZ_ENTRY(data, size); }
