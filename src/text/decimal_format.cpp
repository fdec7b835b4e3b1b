#include "text/decimal_format.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <system_error>

#include "frame/fault.hpp"
#include "text/unicode_tables.hpp"
#include "text/utf8.hpp"

namespace pelm::text {
namespace {

bool is_ascii(std::string_view text) noexcept {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char ascii_digit(char32_t c) {
    if (c >= '0' && c <= '9') return static_cast<char>(c);
    const std::optional<std::uint8_t> value = decimal_digit_value(c);
    if (!value) fault("a whole number held a character that is not a decimal digit");
    return static_cast<char>('0' + *value);
}

}  // namespace

std::size_t format_decimal_into(double x, char* out) {
    const double y = std::round(x * 1000000.0) / 1000000.0;
    // to_chars is exact (the value of y rounded to six decimals, ties to
    // even) and ignores the locale. Infinity comes out as "inf".
    const std::to_chars_result written =
        std::to_chars(out, out + formatted_decimal_capacity, y, std::chars_format::fixed, 6);
    if (written.ec != std::errc{}) fault("decimal formatting overflowed its buffer");
    std::size_t length = static_cast<std::size_t>(written.ptr - out);
    while (length > 0 && out[length - 1] == '0') --length;
    if (length > 0 && out[length - 1] == '.') --length;
    return length;
}

OwnedText format_decimal(double x) {
    char buffer[formatted_decimal_capacity];
    return OwnedText(buffer, format_decimal_into(x, buffer));
}

void append_whole_number(OwnedText& out, std::string_view digits) {
    // Digits are the only ASCII characters of a run, so an ASCII run is the
    // number's own text once its leading zeros are gone.
    if (is_ascii(digits)) {
        const std::size_t significant = digits.find_first_not_of('0');
        if (significant == std::string_view::npos) {
            out += '0';
        } else {
            out.append(digits.substr(significant));
        }
        return;
    }
    const std::size_t number_start = out.size();
    for (std::size_t at = 0; at < digits.size();) {
        const utf8::Decoded next = utf8::decode(digits.data() + at);
        at += next.length;
        const char digit = ascii_digit(next.code_point);
        if (digit != '0' || out.size() != number_start) out += digit;
    }
    if (out.size() == number_start) out += '0';
}

}  // namespace pelm::text
