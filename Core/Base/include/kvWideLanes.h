#pragma once

// Functions between KV_WIDE_BEGIN and KV_WIDE_END are compiled for four
// lanes of doubles (AVX2) where the compiler has per-function targets; they
// may run only where wideLanesAvailable() says the processor has them. Every
// lane operation is the scalar one (contraction is off), so a function and
// its plain twin compiled from the same body give the same bits.
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define KV_WIDE_LANES 1
#if defined(__clang__)
#define KV_WIDE_BEGIN \
    _Pragma("clang attribute push(__attribute__((target(\"avx2\"))), apply_to = function)")
#define KV_WIDE_END _Pragma("clang attribute pop")
#else
#define KV_WIDE_BEGIN _Pragma("GCC push_options") _Pragma("GCC target(\"avx2\")")
#define KV_WIDE_END _Pragma("GCC pop_options")
#endif

namespace Halden {

inline bool wideLanesAvailable() {
    static const bool available = __builtin_cpu_supports("avx2");
    return available;
}

}  // namespace Halden
#endif
