// Number writing for the fraction replacement.
#pragma once

#include <cstddef>
#include <string_view>

#include "frame/text.hpp"

namespace pelm::text {

// Room for any result of format_decimal_into: 309 integer digits, the point
// and six decimals.
inline constexpr std::size_t formatted_decimal_capacity = 320;

// x rounded half away from zero to a multiple of 1e-6 (as double operations),
// written with six decimals and then without trailing zeros and a trailing
// point: 0.5 -> "0.5", 1.0 / 3.0 -> "0.333333", 7.0 -> "7". Infinity is "inf".
// The decimal point is always '.', whatever the locale. Returns the length
// written to `out`, which must hold formatted_decimal_capacity bytes.
std::size_t format_decimal_into(double x, char* out);
OwnedText format_decimal(double x);

// Appends the whole number that a run of decimal digits spells, exactly and
// however long: each digit, of whatever script, by its value, written as an
// ASCII digit, leading zeros dropped ("007" -> "7", "\u0661\u0663" -> "13",
// "00" -> "0"). `digits` must be a non-empty run of Nd characters.
void append_whole_number(OwnedText& out, std::string_view digits);

}  // namespace pelm::text
