#pragma once

#include <cstddef>
#include <cstring>
#include <type_traits>

/** Whether two runs of memory hold the same bit patterns. The dual-mono shortcuts compare bits,
    not values: -0 and +0, or two NaNs, are equal or unequal as values yet can step apart. */
inline bool sameBits (const void* a, const void* b, size_t size) noexcept { return std::memcmp (a, b, size) == 0; }

/** sameBits for two numbers, or two arrays of them (no padding to compare by mistake). */
template <typename Value>
bool sameBits (const Value& a, const Value& b) noexcept
{
    static_assert (std::is_arithmetic_v<std::remove_all_extents_t<Value>>);
    return sameBits (&a, &b, sizeof (Value));
}
