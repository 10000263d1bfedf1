// The sanitized programs' own defaults (the game, the tools, the tests and benchmarks), so that a
// program started by a test or by hand runs as under ./test.
//
// LeakSanitizer's tracking of dynamic TLS can crash its exit check: it guesses where a block starts
// from the allocator's own header and, for blocks of the driver's modules (Mesa's llvmpipe) that
// land at a particular page offset, scans from a garbage address. Leaks are still reported
// without it.
extern "C" const char* __lsan_default_options()
{
    return "intercept_tls_get_addr=0";
}
