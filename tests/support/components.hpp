#pragma once
// Tests that need a component scripts/setup.sh installs (llama-server, Xvfb, PulseAudio) skip
// without it when run by hand; under `make test`, which runs set-up first and so has promised
// them, the want is a failure (scripts/test.sh sets HARLUM_REQUIRE_COMPONENTS=1). A skip for what
// the machine itself lacks (a kernel feature, a GPU) is a plain GTEST_SKIP with its reason.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace harlum::test {

inline bool components_required() {
    const char* value = std::getenv("HARLUM_REQUIRE_COMPONENTS");
    return value && std::string_view(value) == "1";
}

}  // namespace harlum::test

// For a test body or SetUp: skips, or fails under `make test`, saying what is missing.
#define HARLUM_SKIP_WITHOUT_COMPONENT(why)                                                        \
    do {                                                                                          \
        if (::harlum::test::components_required()) {                                              \
            GTEST_FAIL() << (why) << " (scripts/setup.sh installs it; make test needs every part)"; \
        } else {                                                                                  \
            GTEST_SKIP() << (why);                                                                \
        }                                                                                         \
    } while (0)
