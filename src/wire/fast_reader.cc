#include <optional>

#include <simdjson.h>

#include "wire/fast_reader.h"

namespace vornel::wire::fast_path {
namespace {

namespace dom = simdjson::dom;

// A request line (65,535 bytes and its line feed) is never larger.
constexpr std::size_t line_capacity = 64 * 1024;

// simdjson counts levels as the reference reader does: this many are read, one more is
// refused.
constexpr std::size_t parser_depth = max_depth;

#if defined(__x86_64__) && defined(__GLIBC__)
// glibc 2.33 and later keep what the loader read with cpuid when the process started,
// leaf by leaf, and hand it out (the function behind <sys/platform/x86.h>); the worker is
// built against an older glibc, which has no such function, so it is referred to weakly
// and is null there. The layout is glibc's: each register as the processor reported it,
// then as the system lets programs use it, each in the order eax, ebx, ecx, edx.
struct CpuidLeaf {
    unsigned int reported[4];
    unsigned int usable[4];
};
extern "C" [[gnu::weak]] const CpuidLeaf* __x86_get_cpuid_feature_leaf(unsigned int leaf);
constexpr unsigned int leaf_1 = 0, leaf_7 = 1;  // glibc's CPUID_INDEX_1 and CPUID_INDEX_7
constexpr int ebx = 1, ecx = 2;

// What simdjson reads from the same two leaves when it asks the processor itself
// (internal::detect_supported_architectures): the same bits, to the same sets.
std::uint32_t instruction_sets(const CpuidLeaf& one, const CpuidLeaf& seven) {
    namespace isa = simdjson::internal;
    struct Bit {
        unsigned int word;
        int bit;
        std::uint32_t set;
    };
    const Bit bits[] = {
        {seven.reported[ebx], 5, isa::AVX2},         {seven.reported[ebx], 3, isa::BMI1},
        {seven.reported[ebx], 8, isa::BMI2},         {seven.reported[ebx], 16, isa::AVX512F},
        {seven.reported[ebx], 17, isa::AVX512DQ},    {seven.reported[ebx], 21, isa::AVX512IFMA},
        {seven.reported[ebx], 26, isa::AVX512PF},    {seven.reported[ebx], 27, isa::AVX512ER},
        {seven.reported[ebx], 28, isa::AVX512CD},    {seven.reported[ebx], 30, isa::AVX512BW},
        {seven.reported[ebx], 31, isa::AVX512VL},    {seven.reported[ecx], 6, isa::AVX512VBMI2},
        {one.reported[ecx], 20, isa::SSE42},         {one.reported[ecx], 1, isa::PCLMULQDQ},
    };
    std::uint32_t sets = 0;
    for (const Bit& b : bits) {
        if ((b.word >> b.bit) & 1u) sets |= b.set;
    }
    return sets;
}
#endif

// simdjson's choice of kernel, made at its first parse, asks the processor with cpuid, an
// instruction that on a virtual machine traps to the hypervisor: several microseconds of
// every start. Taken from what the loader read instead, where glibc keeps it, the choice
// is the same (loader_kernel) and costs nothing; elsewhere simdjson asks as before.
void choose_kernel() {
    [[maybe_unused]] static const bool chosen = [] {
        if (const simdjson::implementation* kernel = loader_kernel()) simdjson::get_active_implementation() = kernel;
        return true;
    }();
}

}  // namespace

const simdjson::implementation* loader_kernel() {
#if defined(__x86_64__) && defined(__GLIBC__)
    if (__x86_get_cpuid_feature_leaf == nullptr) return nullptr;
    const std::uint32_t sets =
        instruction_sets(*__x86_get_cpuid_feature_leaf(leaf_1), *__x86_get_cpuid_feature_leaf(leaf_7));
    // In simdjson's order of preference, as it goes through them itself.
    for (const simdjson::implementation* kernel : simdjson::get_available_implementations()) {
        const std::uint32_t needs = kernel->required_instruction_sets();
        if ((sets & needs) == needs) return kernel;
    }
#endif
    return nullptr;
}

struct Parser::Parsers {
    dom::parser line;
    bool line_ready = line.allocate(dom::MINIMAL_DOCUMENT_CAPACITY, parser_depth) == simdjson::SUCCESS;
    std::optional<dom::parser> large;
};

Parser::Parser() {
    choose_kernel();  // before the first parser is made, which would have simdjson choose
    parsers_ = std::make_unique<Parsers>();
}
Parser::~Parser() = default;

bool Parser::read(std::string_view text, dom::element& root) {
    dom::parser* parser = &parsers_->line;
    if (text.size() <= line_capacity) {
        parsers_->large.reset();
        if (!parsers_->line_ready) return false;
    } else {
        if (!parsers_->large) {
            // The depth is set here, once; parsing grows the rest as the texts grow.
            if (parsers_->large.emplace().allocate(text.size(), parser_depth) != simdjson::SUCCESS) {
                parsers_->large.reset();
                return false;
            }
        }
        parser = &*parsers_->large;
    }
    return parser->parse(text.data(), text.size(), true).get(root) == simdjson::SUCCESS;
}

}  // namespace vornel::wire::fast_path
