// Little-endian numbers in bytes: every number in a PE file, an .ico file, a
// resource and the payload is stored this way, whatever the host.
#pragma once

#include <cstdint>
#include <string>

inline uint64_t decode_le(const unsigned char* bytes, int size) {
    uint64_t value = 0;
    for (int i = size - 1; i >= 0; i--) value = (value << 8) | bytes[i];
    return value;
}
inline void encode_le(unsigned char* bytes, uint64_t value, int size) {
    for (int i = 0; i < size; i++) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
}

inline uint32_t get_le(const std::string& bytes, size_t at, int size) {
    return static_cast<uint32_t>(decode_le(reinterpret_cast<const unsigned char*>(bytes.data()) + at, size));
}
inline uint16_t get_u16(const std::string& bytes, size_t at) { return static_cast<uint16_t>(get_le(bytes, at, 2)); }
inline uint32_t get_u32(const std::string& bytes, size_t at) { return get_le(bytes, at, 4); }

inline void put_le(std::string& bytes, size_t at, uint64_t value, int size) {
    encode_le(reinterpret_cast<unsigned char*>(&bytes[at]), value, size);
}
inline void put_u16(std::string& bytes, size_t at, uint32_t value) { put_le(bytes, at, value, 2); }
inline void put_u32(std::string& bytes, size_t at, uint32_t value) { put_le(bytes, at, value, 4); }

inline void append_le(std::string& bytes, uint64_t value, int size) {
    bytes.append(static_cast<size_t>(size), '\0');
    put_le(bytes, bytes.size() - size, value, size);
}
inline void append_u16(std::string& bytes, uint32_t value) { append_le(bytes, value, 2); }
inline void append_u32(std::string& bytes, uint32_t value) { append_le(bytes, value, 4); }

// Zero bytes up to the next multiple of ALIGNMENT (a power of two).
inline void pad_to(std::string& bytes, size_t alignment) {
    bytes.append((alignment - bytes.size() % alignment) % alignment, '\0');
}

inline uint64_t align_up(uint64_t value, uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }

// The UTF-16LE bytes of TEXT (already UTF-16), with a terminating zero unit.
inline std::string utf16le_terminated(const std::u16string& text) {
    std::string bytes;
    for (char16_t unit : text) append_u16(bytes, unit);
    append_u16(bytes, 0);
    return bytes;
}
