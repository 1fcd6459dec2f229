// What each fuzz target provides. A target is one libFuzzer entry point
// (LLVMFuzzerTestOneInput) over one reader of recording-folder data, plus the valid inputs its
// corpus starts from. Built plainly, FuzzDriver.cpp runs the seeds and a few thousand
// mutations of them under ctest; built with SPULWERK_FUZZ (clang), libFuzzer drives it.
//
// A target aborts (through FUZZ_CHECK) when the reader breaks its contract: an exception
// other than the documented one, or a value that does not survive writing and reading again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace spulwerk::fuzz {

// Valid inputs of the format, each a whole file's bytes.
std::vector<std::string> seeds();

} // namespace spulwerk::fuzz

#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", __FILE__, __LINE__,             \
                         #condition);                                                              \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)
