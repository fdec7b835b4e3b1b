#include "dictsort/big_int_keys.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "dictsort/value_keys.hpp"
#include "frame/error.hpp"

namespace pelm::dictsort {

double nearest_double(const SortValue& big) noexcept {
    const double number = PyLong_AsDouble(big.object());
    if (number == -1.0 && PyErr_Occurred() != nullptr) {
        // The only failure of an exact int is its OverflowError.
        PyErr_Clear();
        return big.sign() * std::numeric_limits<double>::infinity();
    }
    return number;
}

std::optional<IntegerWindow> IntegerWindow::of_column(const SortRows& rows, std::size_t column) {
    // Every BigInt is below 2^e in magnitude, e the exponent of its nearest
    // double: a value at 2^e or above cannot round below it. Ints are below
    // 2^64, and a BigInt is at least 2^63, so e is at least 64.
    int widest = 64;
    for (std::size_t row = 0; row < rows.row_count(); ++row) {
        const SortValue& cell = rows.cell(row, column);
        if (cell.kind() != SortValue::Kind::BigInt) continue;
        const double number = nearest_double(cell);
        if (std::isinf(number)) return std::nullopt;
        int exponent = 0;
        (void)std::frexp(number, &exponent);
        widest = std::max(widest, exponent);
    }
    // Divided by 2^shift, every value lies in [-2^63, 2^63).
    const auto shift = static_cast<unsigned>(widest - 63);
    return IntegerWindow(shift, made_object(PyLong_FromUnsignedLong(shift)));
}

std::uint64_t IntegerWindow::key(const SortValue& cell) const {
    switch (cell.kind()) {
        case SortValue::Kind::Int: {
            // Shifting a signed value rounds down, as the division of a BigInt.
            const std::int64_t value = cell.integer();
            return integer_key(shift_ < 64 ? value >> shift_ : (value < 0 ? -1 : 0));
        }
        case SortValue::Kind::BigInt: {
            // Exact ints: no Python code runs, and the quotient fits.
            const OwnedRef quotient =
                made_object(PyNumber_Rshift(cell.object(), shift_object_.get()));
            return integer_key(PyLong_AsLongLong(quotient.get()));
        }
        default:
            return 0;
    }
}

}  // namespace pelm::dictsort
