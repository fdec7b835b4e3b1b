#include "dictsort/sort_value.hpp"

#include <optional>

#include "frame/args.hpp"
#include "frame/error.hpp"

namespace pelm::dictsort {
namespace {

// An int value comes from ints (bool included) and objects whose type has
// __index__; for any other object PyNumber_Index can only raise TypeError.
// Such objects skip the call, and with it an exception that would be built
// and discarded.
bool may_convert_to_int(PyObject* value) noexcept {
    if (PyLong_Check(value)) return true;
    const PyNumberMethods* number = Py_TYPE(value)->tp_as_number;
    return number != nullptr && number->nb_index != nullptr;
}

// The same for PyFloat_AsDouble: floats, __float__, and __index__ as fallback.
bool may_convert_to_float(PyObject* value) noexcept {
    if (PyFloat_Check(value)) return true;
    const PyNumberMethods* number = Py_TYPE(value)->tp_as_number;
    return number != nullptr && (number->nb_float != nullptr || number->nb_index != nullptr);
}

// The int value of an int (bool and subclasses included) or of an object
// with __index__: Int within the signed 64-bit range, BigInt beyond it, with
// an exact int that a comparison through the interpreter sees. Nothing when
// __index__ fails; its exception is discarded. The object's own __index__ is
// called at most once; an int or int subclass runs no Python code.
std::optional<SortValue> integer_cell(PyObject* object) {
    if (PyLong_CheckExact(object)) return detail::exact_int_cell(object);
    if (PyLong_Check(object)) {
        // An int subclass is read in place while its value fits.
        int overflow = 0;
        const long long integer = PyLong_AsLongLongAndOverflow(object, &overflow);
        if (overflow == 0) return SortValue::integer(integer);
    }
    // An exact int of the value: a copy of an int subclass, or the result of
    // __index__.
    const OwnedRef exact = OwnedRef::steal(PyNumber_Index(object));
    if (!exact) {
        discard_raised_exception();
        return std::nullopt;
    }
    return detail::exact_int_cell(exact.get());
}

// The text of a str, or its object when it has no UTF-8 form (a lone
// surrogate).
SortValue text_cell(OwnedRef value, ColumnTexts texts) {
    Py_ssize_t size = 0;
    if (const char* utf8 = PyUnicode_AsUTF8AndSize(value.get(), &size)) {
        return SortValue::text(texts.store({utf8, static_cast<std::size_t>(size)}));
    }
    discard_raised_exception();
    return SortValue::object(std::move(value));
}

}  // namespace

namespace detail {

SortValue convert_owned_value(OwnedRef value, ColumnTexts texts) {
    PyObject* object = value.get();
    if (object == Py_None) return SortValue::null();
    // The exact str and float types, the common cells, offer neither
    // __index__ nor (str) __float__, so the steps below would come to the
    // same cell by longer ways.
    if (Py_IS_TYPE(object, &PyUnicode_Type)) return text_cell(std::move(value), texts);
    if (Py_IS_TYPE(object, &PyFloat_Type)) return SortValue::number(PyFloat_AS_DOUBLE(object));
    if (may_convert_to_int(object)) {
        if (std::optional<SortValue> integer = integer_cell(object)) return std::move(*integer);
    }
    // Float subclasses go through the conversion, which may run their
    // __float__.
    if (may_convert_to_float(object)) {
        const double number = PyFloat_AsDouble(object);
        if (number != -1.0) return SortValue::number(number);
        if (!discard_raised_exception()) return SortValue::number(-1.0);
    }
    if (is_str(object)) return text_cell(std::move(value), texts);
    return SortValue::object(std::move(value));
}

SortValue subscript_cell(PyObject* item, const FreshStr& column_key, ColumnTexts texts) {
    OwnedRef value;
    {
        // A new key for every cell: nothing is cached between lookups.
        const OwnedRef key = column_key.make();
        value = OwnedRef::steal(PyObject_GetItem(item, key.get()));
    }
    if (!value) {
        discard_raised_exception();
        return SortValue::null();
    }
    return convert_owned_value(std::move(value), texts);
}

}  // namespace detail

}  // namespace pelm::dictsort
