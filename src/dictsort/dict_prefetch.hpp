// Asks the memory for the dicts of the rows ahead of the row whose cells are
// being fetched.
//
// Records that reach a sort in another order than they were made in (sorted
// earlier by another key, rows of a join, a shuffled sample) lie scattered in
// memory. The lookups of a row then wait first on its dict object, then on
// the dict's keys table, one after the other, and the work between two rows
// is too long for the processor to start on the next row's loads by itself.
// While row r is fetched, the dict object of row r + far_rows is requested,
// and the keys table of row r + near_rows, whose object an earlier request
// has brought in; so the lookups of row r find both in the cache.
//
// A list of up to a few thousand rows whose dicts lie next to each other in
// memory, as in a list built record after record, is left alone: its records
// are served fast from the caches and by the processor's own prefetching, and
// asking ahead would only cost its instructions.
//
// A prefetch is only a hint: it never faults, runs no code and changes
// nothing, whatever the address. Fields are read only from an item that the
// list holds at that moment (so it is alive) and that is exactly a dict,
// whose object layout the public headers give; a dict subclass, or any other
// item, has only its object's address requested.
#pragma once

#include <Python.h>

#include <cstdint>

namespace pelm::dictsort {

class DictPrefetch {
public:
    explicit DictPrefetch(PyObject* items) noexcept
        : items_(items), worth_it_(worth_prefetching(items)) {}

    // Called before the cells of the item at `position` are fetched. Reads
    // the list's current size, which Python code run by earlier fetches may
    // have changed.
    //
    // Always inlined: g++ deems a function that only reads memory and
    // prefetches free of effects, and drops the calls to it.
    [[gnu::always_inline]] void ahead_of(Py_ssize_t position) const noexcept {
        if (!worth_it_) return;
        const Py_ssize_t size = PyList_GET_SIZE(items_);
        if (position + far_rows < size) {
            // For writing: the row takes a reference to its item. Only the
            // line where the object starts: the fields read later are within
            // its first 48 bytes, which mostly lie in that line.
            __builtin_prefetch(PyList_GET_ITEM(items_, position + far_rows), 1, 3);
        }
        if (position + near_rows < size) {
            PyObject* item = PyList_GET_ITEM(items_, position + near_rows);
            if (!PyDict_CheckExact(item)) return;
            const auto* dict = reinterpret_cast<const PyDictObject*>(item);
            request_table(dict->ma_keys);
            if (dict->ma_values != nullptr) request_table(dict->ma_values);
        }
    }

private:
    // Rows ahead, tuned on 100,000 shuffled records: far enough that a
    // request is served before its row comes, near enough that what it
    // brought is still in the cache.
    static constexpr Py_ssize_t near_rows = 4;
    static constexpr Py_ssize_t far_rows = 2 * near_rows;
    static constexpr std::uintptr_t line_bytes = 64;
    // A guess at the part of a keys table (or of a split table's values)
    // that the lookups in a record of a dozen fields read: the layout is the
    // interpreter's own, so only where the table starts is known.
    static constexpr std::uintptr_t table_lines = 3;
    // Lists at least this long are always prefetched: their records outgrow
    // a core's own cache, and asking ahead pays even when they lie in order.
    static constexpr Py_ssize_t always_rows = 4096;
    // A shorter list counts as lying in order when, of sampled_pairs pairs
    // of neighbouring items spread over it, most lie at most in_order_gap
    // bytes apart (either way: the allocator may hand out blocks downwards).
    // Spread, since the first records of a list often take up blocks freed
    // here and there before.
    static constexpr Py_ssize_t sampled_pairs = 16;
    static constexpr std::uintptr_t in_order_gap = 1024;

    // Reads the list's item addresses only, never the items.
    static bool worth_prefetching(PyObject* items) noexcept {
        const Py_ssize_t size = PyList_GET_SIZE(items);
        if (size >= always_rows) return true;
        if (size < 2) return false;
        Py_ssize_t in_order = 0;
        for (Py_ssize_t pair = 0; pair < sampled_pairs; ++pair) {
            const Py_ssize_t first = pair * (size - 1) / sampled_pairs;
            const std::uintptr_t here = address_of(items, first);
            const std::uintptr_t next = address_of(items, first + 1);
            if ((here < next ? next - here : here - next) <= in_order_gap) ++in_order;
        }
        return 2 * in_order < sampled_pairs;
    }

    static std::uintptr_t address_of(PyObject* items, Py_ssize_t position) noexcept {
        return reinterpret_cast<std::uintptr_t>(PyList_GET_ITEM(items, position));
    }

    // The addresses are computed as integers: past the end of a table they
    // may point anywhere.
    [[gnu::always_inline]] static void request_table(const void* table) noexcept {
        const auto start = reinterpret_cast<std::uintptr_t>(table);
        for (std::uintptr_t line = 0; line < table_lines; ++line) {
            __builtin_prefetch(reinterpret_cast<const void*>(start + line * line_bytes), 0, 3);
        }
    }

    PyObject* items_;
    bool worth_it_;
};

}  // namespace pelm::dictsort
