// Order keys of columns that hold BigInt cells: unsigned 64-bit numbers whose
// order agrees with the order of the ints (a smaller key means a smaller
// value; equal keys decide nothing, and the rows are compared in full).
//
// Beside Floats, a BigInt takes the key of its nearest double. In a column of
// ints alone, every value is divided by one power of two, rounding down, so
// that the widest of them fits 63 bits: the keys keep the highest bits of
// every value. Ids and hashes of 64 to 128 bits that share their leading bits
// (time-ordered ids of one millisecond) differ there, where the 53 bits of a
// double would make them tie.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "dictsort/sort_rows.hpp"
#include "dictsort/sort_value.hpp"
#include "frame/refs.hpp"

namespace pelm::dictsort {

// The double nearest to a BigInt's value, or an infinity of its sign beyond
// the doubles. Rounding keeps the order: a smaller double means a smaller int.
double nearest_double(const SortValue& big) noexcept;

// The keys of a column of Null, Int and BigInt cells.
class IntegerWindow {
public:
    // Nothing when a BigInt of the column lies beyond the doubles: then its
    // width is not known cheaply, and the keys of the nearest doubles serve.
    static std::optional<IntegerWindow> of_column(const SortRows& rows, std::size_t column);

    // The key of a Null (0), Int or BigInt cell.
    std::uint64_t key(const SortValue& cell) const;

private:
    IntegerWindow(unsigned shift, OwnedRef shift_object) noexcept
        : shift_(shift), shift_object_(std::move(shift_object)) {}

    // The power of two that every value is divided by, at least 1.
    unsigned shift_;
    // The same as an int, for the BigInt cells.
    OwnedRef shift_object_;
};

}  // namespace pelm::dictsort
