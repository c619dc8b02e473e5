// Vector instructions beyond SSE2 (which every x86-64 processor has) for the few byte loops
// that convert long texts: used only where the processor has them, asked once. The shuffle
// tables that compact a vector's bytes are here too, shared by those loops.
#pragma once

#include <atomic>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#define VELLORAN_SSSE3 1
#endif

namespace core::simd {

#if VELLORAN_SSSE3

namespace detail {
inline bool processorHasSsse3() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
}
inline std::atomic<bool>& ssse3Flag() {
    static std::atomic<bool> on{processorHasSsse3()};
    return on;
}
}  // namespace detail

// Whether SSSE3 (the byte shuffle, PSHUFB) may be used.
inline bool ssse3() {
    return detail::ssse3Flag().load(std::memory_order_relaxed);
}

// Tests run the SSE2 and plain loops with `false` on any processor; `true` gives back what the
// processor has.
inline void useSsse3(bool on) {
    detail::ssse3Flag().store(on && detail::processorHasSsse3(), std::memory_order_relaxed);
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

inline bool ssse3() {
    return false;
}
inline void useSsse3(bool) {}

#endif

}  // namespace core::simd
