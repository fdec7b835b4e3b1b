"""Property tests: each function against the pure-Python model in
tests/models.py, over generated input."""

import pytest
from hypothesis import HealthCheck, assume, given, settings
from hypothesis import strategies as st

import pelm
import models

SETTINGS = settings(max_examples=80, deadline=None, suppress_health_check=[HealthCheck.too_slow])

UNICODE_WHITE_SPACE = sorted(models.WHITE_SPACE)
NOT_WHITE_SPACE = ["\x1c", "\x1f", "\u200b", "\ufeff"]


def same_number(got, expected):
    """Same type and same value, negative zero told apart from zero."""
    return type(got) is type(expected) and repr(got) == repr(expected)


# ----------------------------------------------------------- numeric text

numeric_alphabet = st.sampled_from(
    list("0123456789()-.,% ") + UNICODE_WHITE_SPACE + NOT_WHITE_SPACE + list("aeEx$+/")
    + ["\u2212", "\u0663", "\uff15", "\uff0c", "\uff05"]
)
numeric_text = st.one_of(
    st.text(numeric_alphabet, max_size=24),
    st.text(max_size=24),
    # numbers near the ends of the 64-bit range, with formatting around them
    st.builds(
        lambda n, fmt: fmt.format(n),
        st.one_of(
            st.integers(-(2**64), 2**64),
            st.integers(2**63 - 2048, 2**63 + 2048),
            st.integers(-(2**63) - 2048, -(2**63) + 2048),
        ),
        st.sampled_from(["{}", "({})", "{:,}", "$({:,})", " {} %", "{}.", "{}.5", "(  {} )", "-({})"]),
    ),
    st.from_regex(r"\A[ (]{0,2}-?[0-9,]{0,12}(\.[0-9]{0,4})?[%)]{0,2} ?\Z"),
)


@SETTINGS
@given(numeric_text)
def test_normalize_numeric_str_matches_model(text):
    assert pelm.normalize_numeric_str(text) == models.normalize_numeric_str(text)


@SETTINGS
@given(numeric_text)
def test_parse_matches_model(text):
    got = pelm.parse(text)
    expected = models.parse(text)
    assert same_number(got, expected), (got, expected)


@SETTINGS
@given(st.builds(lambda a, b: a + "." + b, numeric_text, numeric_text))
def test_parse_float_road_is_float_of_the_normalised_kept_text(text):
    kept = "".join(ch for ch in text if ch in models.KEPT)
    normalised = models.normalize_numeric_str(kept)
    try:
        expected = float(normalised)
    except (TypeError, ValueError):
        expected = None
    assert same_number(pelm.parse(text), expected)


@SETTINGS
@given(st.integers(models.INT64_MIN, models.INT64_MAX), st.sampled_from(["{}", "({})", "{:,}", "USD {:,}"]))
def test_parse_reads_every_64_bit_integer(n, fmt):
    text = fmt.format(n)
    expected = -n if text.startswith("(") else n
    if text.startswith("(") and n < 0:
        expected = None  # '(-5)' normalises to '--5'
    got = pelm.parse(text)
    assert same_number(got, expected)


# ------------------------------------------------------------ case conversion

case_text = st.text(st.sampled_from(models.CASE_ALPHABET), max_size=20)


@SETTINGS
@given(case_text)
def test_uncamel_matches_model(text):
    assert pelm.uncamel(text) == models.uncamel(text)


@SETTINGS
@given(case_text)
def test_underscore_to_camelcase_matches_model(text):
    assert pelm.underscore_to_camelcase(text) == models.underscore_to_camelcase(text)


@SETTINGS
@given(st.text(max_size=16), st.text(max_size=16))
def test_uncamel_treats_a_space_as_a_word_boundary_of_its_own(a, b):
    # A space is neither upper nor lower case nor a digit, so it neither
    # causes nor continues a split on either side.
    assert pelm.uncamel(a + " " + b) == pelm.uncamel(a) + " " + pelm.uncamel(b)
    assert not any("A" <= ch <= "Z" for ch in pelm.uncamel(a))


@SETTINGS
@given(st.text(st.one_of(st.just("_"), st.characters(exclude_categories=["Cs"])), max_size=20))
def test_underscore_to_camelcase_structure(text):
    out = pelm.underscore_to_camelcase(text)
    assert "_" not in out
    # runs of underscores act as one; leading and trailing ones vanish
    squeezed = "_".join(part for part in text.split("_") if part)
    assert pelm.underscore_to_camelcase(squeezed) == out


@SETTINGS
@given(st.text(max_size=12), st.text(max_size=12))
def test_underscore_to_camelcase_maps_each_character_by_itself_between_underscores(a, b):
    a, b = a.replace("_", ""), b.replace("_", "")
    f = pelm.underscore_to_camelcase
    assert f(a + b) == f(a) + f(b)
    assert f(a + " _" + b) == f(a) + " " + (f("x_" + b)[1:] if b else "")


# ----------------------------------------------------------- vulgar fractions

fraction_alphabet = st.sampled_from(
    list("0123456789") * 2
    + [chr(zero + value) for zero in models.DIGIT_ZEROS for value in (0, 7)]
    + [" ", "\t", "\n", "\u00a0", "\u3000"]
    + list("ax\u00e9\u0436-.")
    + list(models.VULGAR_FRACTIONS) * 2
    + ["\u2150", "\u215f", "\u2189", "\u00b9"]
)
# Whole numbers of any length: an integer (up to 401 digits) in the digits of
# one script, or a run of digits each of any script, leading zeros included.
whole_number = st.one_of(
    st.builds(
        lambda zero, n: "".join(chr(zero + int(d)) for d in str(n)),
        st.sampled_from(sorted(models.DIGIT_ZEROS)),
        st.integers(0, 10**400) | st.integers(0, 2**64),
    ),
    st.text(st.sampled_from(sorted(models.DIGIT_VALUES)), min_size=1, max_size=40),
)
fraction_text = st.one_of(
    st.text(fraction_alphabet, max_size=24),
    st.builds(
        lambda digits, space, frac: digits + space + frac,
        whole_number,
        st.sampled_from(["", " ", "\t\u00a0"]),
        st.sampled_from(sorted(models.VULGAR_FRACTIONS)),
    ),
)


@SETTINGS
@given(fraction_text)
def test_sanitize_vulgar_string_matches_model(text):
    assert pelm.sanitize_vulgar_string(text) == models.sanitize_vulgar_string(text)


@SETTINGS
@given(st.text(max_size=24))
def test_sanitize_vulgar_string_leaves_text_without_fractions_alone(text):
    assume(not any(ch in models.VULGAR_FRACTIONS for ch in text))
    out = pelm.sanitize_vulgar_string(text)
    assert out == text and type(out) is str


# --------------------------------------------------------------- backfill

class Token:
    """A distinct, non-immortal object to check identity with."""

    def __repr__(self):
        return f"Token@{id(self):x}"


TOKENS = [Token() for _ in range(4)]
fill_value = st.one_of(st.none(), st.none(), st.sampled_from(TOKENS), st.integers(-3, 3), st.just(0.0), st.just(""))


@SETTINGS
@given(st.lists(fill_value, max_size=12))
def test_backfill_matches_model(values):
    before = list(values)
    got = pelm.backfill(values)
    expected = models.backfill(values)
    assert values == before and all(a is b for a, b in zip(values, before))
    if expected is values:
        assert got is values
    else:
        assert type(got) is list and got is not values
        assert len(got) == len(expected)
        assert all(a is b for a, b in zip(got, expected))


# ------------------------------------------------------- backfill_iterdict

# A one-character key, whose str the interpreter shares, and longer ones (one
# of them not ASCII) whose str is made anew for each store.
KEYS = ["a", "column_b", "ĉolumn_c"]


@st.composite
def dict_lists(draw, every_key=False):
    n = draw(st.integers(0, 6))
    keys = draw(st.lists(st.sampled_from(KEYS), min_size=1, max_size=3, unique=True))
    out = []
    for _ in range(n):
        present = keys if every_key else draw(st.lists(st.sampled_from(keys), unique=True))
        order = draw(st.permutations(present))
        out.append({k: draw(fill_value) for k in order})
    return out


def same_dicts(got, expected):
    assert len(got) == len(expected)
    for g, e in zip(got, expected):
        assert type(g) is dict
        assert list(g) == list(e)
        assert all(g[k] is e[k] for k in e)


@SETTINGS
@given(st.one_of(dict_lists(every_key=True), dict_lists()))
def test_backfill_iterdict_matches_model(items):
    snapshot = [list(d.items()) for d in items]
    got = pelm.backfill_iterdict(items)
    expected, determined = models.backfill_iterdict(items)
    assert [list(d.items()) for d in items] == snapshot
    assert all(g is not d for g, d in zip(got, items))
    assert all(v is not None for d in got for v in d.values())
    if determined:
        same_dicts(got, expected)
        return
    # Which dicts take a key's first value back is left open here; all else
    # is fixed: a present value stays, a None takes the latest earlier value,
    # and any other key a result dict holds carries the key's first value.
    assert len(got) == len(items)
    for i, (g, item) in enumerate(zip(got, items)):
        for k in g:
            earlier = [d[k] for d in items[:i] if d.get(k) is not None]
            if item.get(k) is not None:
                assert g[k] is item[k]
            elif k in item and earlier:
                assert g[k] is earlier[-1]
            else:
                assert g[k] is next(d[k] for d in items if d.get(k) is not None)
        for k, v in item.items():
            if v is not None or any(d.get(k) is not None for d in items[:i]):
                assert k in g


# ---------------------------------------------------------------- collapse

leaf = st.one_of(st.integers(-5, 5), st.text(max_size=2), st.none(), st.sampled_from(TOKENS),
                 st.builds(dict), st.frozensets(st.integers(0, 2), max_size=2))
nested = st.recursive(
    leaf,
    lambda children: st.one_of(st.lists(children, max_size=4), st.lists(children, max_size=4).map(tuple)),
    max_leaves=15,
)


def same_items(got, expected):
    assert type(got) is list
    assert len(got) == len(expected)
    assert all(a is b for a, b in zip(got, expected))


@SETTINGS
@given(st.lists(nested, max_size=4))
def test_collapse_matches_model(args):
    snapshot = repr(args)
    same_items(pelm.collapse(*args), models.collapse(*args))
    assert repr(args) == snapshot


@SETTINGS
@given(nested, nested)
def test_collapse_opens_a_shared_container_each_time(x, y):
    args = (x, [x, (y, x)], y, (x,))
    same_items(pelm.collapse(*args), models.collapse(*args))


def containers_in(x, found=None):
    found = [] if found is None else found
    if isinstance(x, (list, tuple)) and not any(x is f for f in found):
        found.append(x)
        for item in x:
            containers_in(item, found)
    return found


@SETTINGS
@given(st.lists(nested, max_size=4), st.data())
def test_collapse_refuses_input_that_contains_itself(root, data):
    lists = [c for c in containers_in(root) if isinstance(c, list)]
    target = data.draw(st.sampled_from(lists))
    where = data.draw(st.integers(0, len(target)))
    target.insert(where, root)
    try:
        with pytest.raises(ValueError, match="^Circular reference detected$"):
            pelm.collapse(data.draw(st.sampled_from([1, [], ()])), root)
    finally:
        del target[where]  # no reference cycle left for the collector


# --------------------------------------------------------------- same_order

NAN = float("nan")
ORDER_POOL = [0, 1, 2, 3, 1.0, 2.5, True, False, "a", "b", "1", NAN, None, (1,), TOKENS[0]]
order_item = st.sampled_from(ORDER_POOL)


@SETTINGS
@given(st.lists(order_item, max_size=6), st.lists(order_item, max_size=9))
def test_same_order_matches_model(ref_list, comp):
    assert pelm.same_order(ref_list, comp) is models.same_order(ref_list, comp)


@SETTINGS
@given(st.lists(order_item, max_size=6), st.data())
def test_same_order_finds_distinct_items_inside_a_supersequence(ref_list, data):
    # Items that equal none of the others are each found at their own place,
    # so inserting unrelated items anywhere keeps the order.
    assume(all(sum(x == y for y in ref_list) == 1 for x in ref_list))
    noise = st.sampled_from([x for x in ORDER_POOL if not any(x == r for r in ref_list)])
    comp = []
    for item in ref_list:
        comp.extend(data.draw(st.lists(noise, max_size=2)))
        comp.append(item)
    comp.extend(data.draw(st.lists(noise, max_size=2)))
    assert pelm.same_order(ref_list, comp) is True
    if len(ref_list) >= 2:
        swapped = comp[::-1]
        assert pelm.same_order(ref_list, swapped) is False


# ------------------------------------------------------------- multikeysort

COLUMN_KINDS = {
    "int": st.integers(-(2**63), 2**63 - 1) | st.integers(-3, 3),
    "float": st.floats(allow_nan=False) | st.sampled_from([0.0, -0.0, 1.5, -1.5]),
    "str": st.text(max_size=3) | st.sampled_from(["", "a", "B", "\u00e9", "\U0001f600"]),
    "bool": st.booleans(),
    "number": st.integers(-(2**53), 2**53) | st.floats(-1e16, 1e16, allow_nan=False),
    # ints beyond 64 bits, and ints beside floats where doubles lose digits
    "big int": st.integers() | st.sampled_from([2**63, -(2**63) - 1, 2**64 - 1, 2**64 - 2]),
    "wide number": st.integers(-(2**70), 2**70)
    | st.floats(-2e21, 2e21, allow_nan=False)
    | st.sampled_from([2**53 + 1, float(2**53), 2**63 + 1, float(2**63), float("inf")]),
}
SORT_KEYS = ["a", "b", "c"]
SORT_SETTINGS = settings(SETTINGS, max_examples=50)


@st.composite
def sortable(draw, mixed=False, max_rows=30):
    kinds = {k: draw(st.sampled_from(sorted(COLUMN_KINDS))) for k in SORT_KEYS}
    mixed_value = st.one_of(
        *COLUMN_KINDS.values(), st.just(NAN), st.tuples(st.integers(0, 2)), st.builds(Token)
    )
    rows = []
    for _ in range(draw(st.integers(0, max_rows))):
        row = {}
        for k in draw(st.permutations(SORT_KEYS)):
            choice = draw(st.integers(0, 9))
            if choice == 0:
                continue  # missing key
            row[k] = None if choice == 1 else draw(mixed_value if mixed else COLUMN_KINDS[kinds[k]])
        rows.append(row)
    names = draw(st.lists(st.sampled_from(SORT_KEYS + ["z"]), min_size=1, max_size=3))
    names = [("-" + n) if draw(st.booleans()) else n for n in names]
    form = draw(st.sampled_from(["list", "tuple", "str"]))
    columns = names[0] if form == "str" else (tuple(names) if form == "tuple" else names)
    return rows, columns


def check_sorted(rows, columns):
    expected = models.multikeysort(rows, columns)
    original = list(rows)
    got = pelm.multikeysort(rows, columns)
    same_items(got, expected)
    assert all(a is b for a, b in zip(rows, original)) and len(rows) == len(original)
    in_place = list(rows)
    assert pelm.multikeysort(in_place, columns, True) is None
    same_items(in_place, expected)


@SORT_SETTINGS
@given(sortable())
def test_multikeysort_matches_model(case):
    check_sorted(*case)


@SORT_SETTINGS
@given(sortable(mixed=True, max_rows=20))
def test_multikeysort_of_mixed_cells_in_few_rows_is_the_insertion(case):
    # Up to 20 rows the insertion decides the order, whatever the comparisons
    # of unlike cells answer, so the model gives the very order.
    check_sorted(*case)


@SORT_SETTINGS
@given(sortable(mixed=True))
def test_multikeysort_of_mixed_cells_is_a_permutation(panic_exception, case):
    rows, columns = case
    original = list(rows)
    for inplace in (False, True):
        target = list(rows)
        try:
            got = pelm.multikeysort(target, columns, inplace)
        except panic_exception as e:
            # a merge may notice comparisons that contradict each other
            assert len(rows) > 20
            assert e.args == ("user-provided comparison function does not correctly implement a total order",)
            assert all(a is b for a, b in zip(target, rows))
            continue
        result = target if inplace else got
        assert sorted(map(id, result)) == sorted(map(id, original))
    assert all(a is b for a, b in zip(rows, original))


@SORT_SETTINGS
@given(
    st.lists(COLUMN_KINDS["big int"] | COLUMN_KINDS["wide number"], max_size=60),
    st.booleans(),
)
def test_multikeysort_of_ints_of_any_size_and_floats_is_sorted(values, descending):
    rows = [{"v": v} for v in values]
    got = pelm.multikeysort(rows, ["-v" if descending else "v"])
    expected = sorted(rows, key=lambda row: row["v"], reverse=descending)
    assert all(a is b for a, b in zip(got, expected))


@SORT_SETTINGS
@given(st.lists(st.floats(allow_nan=False, allow_infinity=True), max_size=30), st.booleans())
def test_multikeysort_of_one_float_column_is_sorted(values, descending):
    rows = [{"v": v} for v in values]
    got = pelm.multikeysort(rows, ["-v" if descending else "v"])
    assert [r["v"] for r in got] == sorted(values, reverse=descending)
    # stable: equal values keep their input order (0.0 and -0.0 are equal)
    place = {id(r): i for i, r in enumerate(rows)}
    for x, y in zip(got, got[1:]):
        if x["v"] == y["v"]:
            assert place[id(x)] < place[id(y)]
