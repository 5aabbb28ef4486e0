#pragma once
// How many times slower a build under AddressSanitizer or ThreadSanitizer does the same work.
// Limits on processor time are scaled by it, so that the instrumented build is stopped by what
// stops the real one rather than by its instrumentation.
namespace harlum {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kInstrumented = true;
inline constexpr double kInstrumentedSlowdown = 10;
#else
inline constexpr bool kInstrumented = false;
inline constexpr double kInstrumentedSlowdown = 1;
#endif

}  // namespace harlum
