#pragma once

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

// A broken property is a crash to the fuzzer: say which one, then abort. The test
// that replays the kept inputs builds the targets with FUZZ_CHECK_THROWS instead,
// so it can name the input and go on with the next.
#ifdef FUZZ_CHECK_THROWS
#define FUZZ_CHECK_FAILED(text) throw std::logic_error(text)
#else
#define FUZZ_CHECK_FAILED(text)                                                                    \
    do {                                                                                           \
        std::fputs((std::string(text) + "\n").c_str(), stderr);                                    \
        std::abort();                                                                              \
    } while (false)
#endif

#define FUZZ_STRINGIFY2(x) #x
#define FUZZ_STRINGIFY(x) FUZZ_STRINGIFY2(x)
#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition))                                                                          \
            FUZZ_CHECK_FAILED(                                                                     \
                __FILE__ ":" FUZZ_STRINGIFY(__LINE__) ": property does not hold: " #condition);    \
    } while (false)
