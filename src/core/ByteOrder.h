// Reading and writing the fixed-width integers of file formats, byte by byte and therefore the
// same on any host. The table formats keep their header fields little-endian; FoxPro memo files,
// dBase 7 sortable numbers and Paradox record values are big-endian.
#pragma once

#include <cstdint>
#include <type_traits>

namespace engine {

template <class Byte>
concept FileByte = sizeof(Byte) == 1 && std::is_integral_v<Byte>;

template <FileByte Byte>
constexpr std::uint16_t le16(const Byte* p) {
    return std::uint16_t(std::uint8_t(p[0]) | std::uint8_t(p[1]) << 8);
}
template <FileByte Byte>
constexpr std::uint32_t le32(const Byte* p) {
    return std::uint32_t(std::uint8_t(p[0])) | std::uint32_t(std::uint8_t(p[1])) << 8 |
           std::uint32_t(std::uint8_t(p[2])) << 16 | std::uint32_t(std::uint8_t(p[3])) << 24;
}
template <FileByte Byte>
constexpr std::uint16_t be16(const Byte* p) {
    return std::uint16_t(std::uint8_t(p[0]) << 8 | std::uint8_t(p[1]));
}
template <FileByte Byte>
constexpr std::uint32_t be32(const Byte* p) {
    return std::uint32_t(std::uint8_t(p[0])) << 24 | std::uint32_t(std::uint8_t(p[1])) << 16 |
           std::uint32_t(std::uint8_t(p[2])) << 8 | std::uint32_t(std::uint8_t(p[3]));
}
template <FileByte Byte>
constexpr std::uint64_t be64(const Byte* p) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | std::uint8_t(p[i]);
    return v;
}

template <FileByte Byte>
constexpr void putLe16(Byte* p, std::uint32_t v) {
    p[0] = Byte(v & 0xFF);
    p[1] = Byte((v >> 8) & 0xFF);
}
template <FileByte Byte>
constexpr void putLe32(Byte* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = Byte((v >> (8 * i)) & 0xFF);
}
template <FileByte Byte>
constexpr void putBe16(Byte* p, std::uint32_t v) {
    p[0] = Byte((v >> 8) & 0xFF);
    p[1] = Byte(v & 0xFF);
}
template <FileByte Byte>
constexpr void putBe32(Byte* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = Byte((v >> (8 * (3 - i))) & 0xFF);
}

}  // namespace engine
