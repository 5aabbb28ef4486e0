// Every test program starts with HOME and the XDG folders in a scratch folder, so no test can
// touch a real user's files even when it forgets to set up its own.
#include <gtest/gtest.h>

#include "support/support.hpp"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    harlum::test::TempHome home;
    return RUN_ALL_TESTS();
}
