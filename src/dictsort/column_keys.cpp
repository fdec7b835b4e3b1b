/*
 * Builds one 64-bit key per row of a column, whose order agrees with the column's order, for the
 * native sort. column_keys picks a key function by the column's kind and hands it to a KeyWriter,
 * which fills the key array, marks the Null rows, notes which bits vary among the values and is
 * then emptied by take. For texts, text_keys uses the ranks of the distinct texts when all of them
 * were collected; otherwise it skips the bytes every text shares and keys the bytes after them,
 * exact only when those bytes hold every rest.
 */
#include "dictsort/column_keys.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

#include "dictsort/value_keys.hpp"
#include "frame/fault.hpp"

namespace pelm::dictsort {
namespace {

// Owns the ColumnKeys being built: fill sets them, and take, which moves them out, must come last.
class KeyWriter {
public:
    KeyWriter(const SortRows& rows, std::size_t column)
        : rows_(rows), column_(column), has_null_(rows.summary(column).has(SortValue::Kind::Null)) {
        keys_.keys = ScratchArray<std::uint64_t>(rows.row_count());
        // The Null flags are allocated only when the summary notes a Null; otherwise null_rows
        // stays empty, which is how readers of the keys tell that no row is Null.
        if (has_null_) keys_.null_rows = ScratchArray<unsigned char>(rows.row_count());
    }

    const SortRows& rows() const noexcept { return rows_; }
    std::size_t column() const noexcept { return column_; }

    // Sets the key of each row from `key_of(cell)`, marking the Null rows.
    template <class KeyOf>
    void fill(KeyOf key_of) {
        // A bit set in the OR of the keys but not in their AND varies: for keys 0b1010 and 0b1000,
        // the AND is 0b1000, the OR 0b1010, and only 0b0010 varies.
        std::uint64_t all_ones = ~std::uint64_t{0};
        std::uint64_t any_ones = 0;
        const std::size_t count = rows_.row_count();
        std::uint64_t* const keys = keys_.keys.data();
        if (has_null_) {
            unsigned char* const nulls = keys_.null_rows.data();
            bool has_value = false;
            for (std::size_t row = 0; row < count; ++row) {
                const SortValue& value = rows_.cell(row, column_);
                const bool null = value.kind() == SortValue::Kind::Null;
                nulls[row] = null ? 1 : 0;
                if (null) {
                    // Null keys stay out of the AND and the OR, so they add no varying bits; their
                    // place in the order comes from the flags.
                    keys[row] = 0;
                    continue;
                }
                const std::uint64_t key = key_of(value);
                keys[row] = key;
                all_ones &= key;
                any_ones |= key;
                has_value = true;
            }
            keys_.has_value = has_value;
        } else {
            for (std::size_t row = 0; row < count; ++row) {
                const std::uint64_t key = key_of(rows_.cell(row, column_));
                keys[row] = key;
                all_ones &= key;
                any_ones |= key;
            }
            // Without Nulls every row holds a value, so only an empty column has none.
            keys_.has_value = count != 0;
        }
        // With no value the AND stays all ones and the OR zero, which would read as every bit
        // varying; 0 is set instead.
        keys_.varying = keys_.has_value ? all_ones ^ any_ones : 0;
    }

    // exact tells whether equal keys mean equal cells.
    ColumnKeys take(bool exact) {
        keys_.exact = exact;
        return std::move(keys_);
    }

private:
    const SortRows& rows_;
    std::size_t column_;
    bool has_null_;
    ColumnKeys keys_;
};

ColumnKeys text_keys(KeyWriter writer, DistinctTexts& distinct) {
    // When every distinct text was collected, their ranks order the texts exactly by their bytes.
    if (distinct.complete()) {
        distinct.rank_entries();
        writer.fill([](const SortValue& value) { return std::uint64_t{value.text().rank()}; });
        return writer.take(true);
    }
    const SortRows& rows = writer.rows();
    const std::size_t column = writer.column();
    // The prefix that every text shares, and the range of their lengths.
    const TextShape& shape = distinct.shape();
    const std::optional<StoredText> first = shape.first();
    if (!first) {  // no text at all
        writer.fill([](const SortValue&) { return std::uint64_t{0}; });
        return writer.take(true);
    }
    std::size_t prefix = shape.prefix_within_sixteen();
    // Beyond sixteen shared bytes, text by text.
    for (std::size_t row = 0; row < rows.row_count() && prefix > 16; ++row) {
        const SortValue& value = rows.cell(row, column);
        if (value.kind() != SortValue::Kind::Str) continue;
        const StoredText text = value.text();
        for (std::size_t same = 16; same < prefix; same += 8) {
            if (const std::uint64_t differ = text.word_at(same) ^ first->word_at(same)) {
                // The leading zero bits of the XOR, divided by eight, count the further equal
                // bytes: 19 leading zeros give 2, so the prefix becomes same + 2.
                const auto same_bytes = static_cast<std::size_t>(std::countl_zero(differ)) / 8;
                prefix = std::min(prefix, same + same_bytes);
                break;
            }
        }
    }
    const std::size_t shortest = shape.shortest();
    const std::size_t longest = shape.longest();
    if (shortest == longest && longest - prefix == 8) {
        // Eight bytes of every rest and no padding: the keys hold whole texts.
        writer.fill([prefix](const SortValue& value) { return value.text().word_at(prefix); });
        return writer.take(true);
    }
    writer.fill(
        [prefix](const SortValue& value) { return text_window_key(value.text(), prefix); });
    // The keys are exact only when every text ends within the window after the prefix; otherwise
    // rows whose keys tie are left to the full comparison.
    return writer.take(longest - prefix <= text_window);
}

}  // namespace

ColumnKeys column_keys(SortRows& rows, std::size_t column, ColumnKind kind) {
    KeyWriter writer(rows, column);
    switch (kind) {
        case ColumnKind::Integers:
            // When the column has Nulls, fill never passes a Null cell to key_of, so these lambdas
            // only see values.
            writer.fill([](const SortValue& value) { return integer_key(value.integer()); });
            break;
        case ColumnKind::Numbers:
            writer.fill([](const SortValue& value) {
                // In a Numbers column every Int is exact as a double, so converting it keeps its
                // order against the Floats.
                return number_key(value.kind() == SortValue::Kind::Int
                                      ? static_cast<double>(value.integer())
                                      : value.number());
            });
            break;
        case ColumnKind::Texts:
            // The writer is moved in, and text_keys returns its keys itself.
            return text_keys(std::move(writer), rows.distinct_texts(column));
        case ColumnKind::WideIntegers:
        case ColumnKind::WideNumbers:
        case ColumnKind::Unkeyable:
            // native_sorted_order returns before it asks for the keys of a column of these kinds.
            fault("column keys of a column that C++ does not order by itself");
    }
    return writer.take(true);
}

}  // namespace pelm::dictsort
