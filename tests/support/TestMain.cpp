// The entry point of the test programs that do not draw: each runs in its own build folder.
#include "support/TempDir.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    test::EnterProgramFolder();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
