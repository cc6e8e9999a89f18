#pragma once

// Builds 3DS files for the converter's and the model viewer's tests.

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>

namespace KAZ::test {

// A 3DS chunk: a 16-bit id and a 32-bit length that counts its own 6 bytes, then the body.
inline std::string chunk3ds(uint16_t id, const std::string& body) {
    std::string out(6, '\0');
    const uint32_t length = static_cast<uint32_t>(body.size() + 6);
    std::memcpy(&out[0], &id, 2);
    std::memcpy(&out[2], &length, 4);
    return out + body;
}

// The bytes of `values` as the file stores them (little-endian, as this machine).
template <class T> std::string bytesOf(std::initializer_list<T> values) {
    return std::string(reinterpret_cast<const char*>(std::data(values)), values.size() * sizeof(T));
}

} // namespace KAZ::test
