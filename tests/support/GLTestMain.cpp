// The entry point of the test programs that draw on OpenGL: Mesa's modules are pinned so that
// LeakSanitizer can still read what they allocated after the contexts close (leak checks stay on).
#include "support/TempDir.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

namespace
{

void Pin(const char* const* names)
{
    for (const char* const* name = names; *name; ++name)
        if (dlopen(*name, RTLD_NOW | RTLD_NODELETE | RTLD_GLOBAL))
            return;
}

} // namespace

int main(int argc, char** argv)
{
    static const char* const egl[] = {"libEGL_mesa.so.0", nullptr};
    static const char* const dri[] = {"/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so",
                                      "/usr/lib/dri/swrast_dri.so", "swrast_dri.so", nullptr};
    Pin(egl);
    Pin(dri);
    test::EnterProgramFolder();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
