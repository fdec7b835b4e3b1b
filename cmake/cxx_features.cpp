// The parts of C++20 and of its standard library that pelm's sources use, in
// one small program. CMake compiles it before anything else, so that a
// compiler or library too old for the code stops the build at configure time
// with one clear message instead of errors deep in the sources; the fuzz
// stage of CI compiles it to choose a clang that can build the extension.
//
// Every feature here is one the sources rely on; a new one belongs here too.
#include <atomic>
#include <bit>
#include <charconv>
#include <cstdint>
#include <memory>
#include <source_location>
#include <span>

namespace {

// Fault reports name their call site through a defaulted source_location.
unsigned line_of(std::source_location where = std::source_location::current()) {
    return static_cast<unsigned>(where.line()) + static_cast<unsigned>(where.column());
}

// Process-wide registries are atomics with constant initialisation.
constinit std::atomic<int*> registry{nullptr};

}  // namespace

int main() {
    // Decimal text both ways, for floating point.
    char text[64];
    const std::to_chars_result written =
        std::to_chars(text, text + sizeof text, 0.125, std::chars_format::fixed, 6);
    double value = 0;
    std::from_chars(text, written.ptr, value);

    // Bit manipulation of the order keys.
    const auto bits = std::bit_cast<std::uint64_t>(value);
    unsigned total = static_cast<unsigned>(std::countl_zero(bits) + std::countr_zero(bits));
    total += static_cast<unsigned>(std::bit_width(bits)) + std::has_single_bit(bits);
    total += std::endian::native == std::endian::little;

    // Views of buffers, and objects made in raw storage.
    const std::span<const char> view(text, written.ptr);
    alignas(double) unsigned char storage[sizeof(double)];
    double* made = std::construct_at(reinterpret_cast<double*>(storage), value);
    std::destroy_at(made);
    registry.store(nullptr);

    return static_cast<int>((total + view.size() + line_of()) & 1);
}
