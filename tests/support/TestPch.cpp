// The library that owns the test programs' shared precompiled header (GoogleTest's).
#include <gtest/gtest.h>
