#pragma once

#include <bit>
#include <cstdint>
#include <cstdio>
#include <string>

namespace vindrel::testing {

/// The float's bits as eight lower-case hexadecimal digits after 0x, as the GPU record check shows them.
inline std::string hex_bits(float value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", std::bit_cast<std::uint32_t>(value));
    return text;
}

/// How the record check's message ends a value it names: "(0x…) on the GPU" or "(0x…) on the CPU".
inline std::string bits_on(float value, const std::string& engine)
{
    std::string text = "(";
    text += hex_bits(value);
    text += ") on the ";
    text += engine;
    return text;
}

}  // namespace vindrel::testing
