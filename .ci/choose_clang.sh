#!/usr/bin/env bash
# Chooses the clang++ for the fuzz stage's instrumented build, by trying
# each one on PATH rather than trusting its version number:
#
#   - it must compile cmake/cxx_features.cpp, which uses every part of C++20
#     and of its standard library that the sources use (clang before 15 with
#     GCC's libstdc++ has no std::source_location, for one);
#   - it must link that object into a shared object with AddressSanitizer,
#     UndefinedBehaviorSanitizer and libFuzzer's coverage instrumentation,
#     which takes clang's own sanitizer runtime (Debian: libclang-rt-N-dev);
#   - it must be clang 16 or older: atheris's libFuzzer runtime reads the
#     coverage instrumentation of those versions.
#
# The newest clang++ that passes is chosen. Each one passed over is named on
# standard error with the reason, and so is the choice; standard output gets
# the chosen command alone. With --install, when none passes, clang-16 and
# libclang-rt-16-dev are installed with apt-get and the compilers on PATH are
# tried again. When none passes, one line says which clang versions work and
# why, and the exit status is 1.
#
#   bash .ci/choose_clang.sh [--install] [REPO_ROOT]   (default: the parent of .ci/)
set -euo pipefail

CI_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
install=0
if [[ "${1:-}" == --install ]]; then
    install=1
    shift
fi
ROOT="$(cd "${1:-$CI_DIR/..}" && pwd)"
CACHE="${PELM_CI_CACHE:-/var/cache/pelm-ci}"
CHECK=fuzz
# shellcheck source=.ci/checks.sh
source "$CI_DIR/checks.sh"
PROBE_SOURCE="$ROOT/cmake/cxx_features.cpp"
NEWEST_COVERAGE_ATHERIS_READS=16
# shellcheck disable=SC2054 # one flag with a comma-separated list
INSTRUMENTED=(-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize=vptr,function)

say() { echo "clang: $*" >&2; }

[[ -f "$PROBE_SOURCE" ]] || { say "FAIL: $PROBE_SOURCE is missing"; exit 1; }

# Every clang++-N and clang++ on PATH, each program once under the first name
# found (clang++ is often a link to one of the others).
candidates() {
    local dir name seen=" " real
    local IFS=:
    for dir in $PATH; do
        [[ -d "$dir" ]] || continue
        for name in "$dir"/clang++-[0-9]* "$dir"/clang++; do
            [[ -x "$name" && -f "$name" ]] || continue
            [[ "${name##*/}" =~ ^clang\+\+(-[0-9]+)?$ ]] || continue
            real="$(readlink -f "$name")"
            [[ "$seen" == *" $real "* ]] && continue
            seen+="$real "
            echo "${name##*/}"
        done
    done
}

# The version of a compiler ("16.0.6"), or nothing.
version_of() { "$1" -dumpversion 2>/dev/null | head -n 1 || true; }

# The first line of a compiler's output that says what failed, without the
# directories of the file it names.
first_error() {
    { grep -m 1 -E 'error:|cannot find|undefined reference' "$1" || head -n 1 "$1"; } |
        sed 's|^[^ :]*/||'
}

# Whether compiler $1, of version $2, builds the probe as the fuzz stage
# builds the extension; when not, REASON says why.
REASON=""
passes_probe() {
    local cxx="$1" version="$2" major work rc=0
    major="${version%%.*}"
    if ! [[ "$major" =~ ^[0-9]+$ ]]; then
        REASON="does not tell its version (-dumpversion)"
        return 1
    fi
    if ((major > NEWEST_COVERAGE_ATHERIS_READS)); then
        REASON="clang $major is newer than $NEWEST_COVERAGE_ATHERIS_READS, the newest whose coverage atheris's libFuzzer runtime reads"
        return 1
    fi
    work="$(mktemp -d)"
    if ! "$cxx" -std=c++20 -fPIC "${INSTRUMENTED[@]}" -c -o "$work/probe.o" "$PROBE_SOURCE" \
        >"$work/out" 2>&1; then
        REASON="cannot compile the C++20 the sources use: $(first_error "$work/out")"
        rc=1
    elif ! "$cxx" -shared "${INSTRUMENTED[@]}" -o "$work/probe.so" "$work/probe.o" >"$work/out" 2>&1; then
        REASON="cannot link a sanitized, coverage-instrumented shared object (is libclang-rt-$major-dev installed?): $(first_error "$work/out")"
        rc=1
    fi
    rm -rf "$work"
    return "$rc"
}

# Tries the compilers on PATH, newest version first; prints the chosen one.
choose() {
    local cxx version
    while read -r version cxx; do
        if passes_probe "$cxx" "$version"; then
            say "chose $cxx ($version): it compiles ${PROBE_SOURCE#"$ROOT"/} and links it instrumented"
            echo "$cxx"
            return 0
        fi
        say "passed over $cxx ($version): $REASON"
    done < <(candidates | while read -r cxx; do
        version="$(version_of "$cxx")"
        echo "${version:-unknown} $cxx"
    done | sort -V -r -k 1,1)
    return 1
}

if choose; then exit 0; fi
if ((install)); then
    say "no clang++ on PATH passes; installing clang-16 and libclang-rt-16-dev"
    if apt_install --no-install-recommends clang-16 libclang-rt-16-dev >&2; then
        if choose; then exit 0; fi
    else
        say "apt-get could not install clang-16 and libclang-rt-16-dev"
    fi
fi
say "FAIL: no clang++ can build the instrumented extension: it takes clang 15 or 16 with its sanitizer runtime (Debian 12: apt-get install clang-16 libclang-rt-16-dev), since clang before 15 has no std::source_location with GCC's standard library and atheris's runtime reads the coverage of clang 16 and older"
exit 1
