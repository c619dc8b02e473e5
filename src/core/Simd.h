// Vector instructions beyond SSE2 (which every x86-64 processor has) for the few byte loops
// that convert long texts: used only where the processor has them, asked once. The shuffle
// tables that compact a vector's bytes are here too, shared by those loops.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>

#if (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__)
#define VELLORAN_SSSE3 1
#endif

namespace core::simd {

#if VELLORAN_SSSE3

// What the loops may use beyond SSE2: SSSE3's byte shuffle (PSHUFB), or AVX2 (the same on
// 32 bytes).
enum class Level { Sse2, Ssse3, Avx2 };

namespace detail {
inline Level processorLevel() {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return Level::Avx2;
    return __builtin_cpu_supports("ssse3") ? Level::Ssse3 : Level::Sse2;
}
inline std::atomic<Level>& levelFlag() {
    static std::atomic<Level> level{processorLevel()};
    return level;
}
}  // namespace detail

inline Level level() {
    return detail::levelFlag().load(std::memory_order_relaxed);
}

// Tests run the narrower loops on any processor: at most `most`, and never beyond what the
// processor has.
inline void limitLevel(Level most) {
    detail::levelFlag().store(std::min(most, detail::processorLevel()), std::memory_order_relaxed);
}

// The shuffle that moves the bytes of an 8-byte group whose bits are set in `keep` to its
// start, in order; the other places get zero (0x80). count[keep] is how many there are.
struct LeftPack {
    std::uint64_t shuffle[256];
    std::uint8_t count[256];
    constexpr LeftPack() : shuffle(), count() {
        for (unsigned keep = 0; keep < 256; ++keep) {
            std::uint64_t s = 0;
            unsigned n = 0;
            for (unsigned i = 0; i < 8; ++i)
                if (keep >> i & 1) s |= std::uint64_t(i) << (8 * n++);
            for (unsigned k = n; k < 8; ++k) s |= std::uint64_t(0x80) << (8 * k);
            shuffle[keep] = s;
            count[keep] = std::uint8_t(n);
        }
    }
};
inline constexpr LeftPack leftPack{};

#else

enum class Level { Sse2, Ssse3, Avx2 };
inline Level level() {
    return Level::Sse2;
}
inline void limitLevel(Level) {}

#endif

}  // namespace core::simd
