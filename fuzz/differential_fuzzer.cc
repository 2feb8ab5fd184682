// The wire layer's fast paths against their references, on the same bytes:
//   - the reader: `parse` (simdjson first) against `parse_reference`, nlohmann's parser
//     behind the Unicode repair. Any
//     difference fails: one reads and the other refuses, the values differ in type, bits
//     or member order, strings differ after repair, or the failures are worded apart;
//   - the records read from the text (`parse_into`, straight from the fast reader's text
//     where it reads it) against the same records read from the reference reader's
//     tree: the requests' params, the gateway's reply and the tools' arguments must be
//     read or refused alike, come out the same written back, and fail in the same words;
//   - a free-form value written straight from what either reader read, against its
//     tree written by the tree writer: the same text, compact and indented, the same
//     failure, the same string members;
//   - UTF-8 validation, against a decoder one sequence at a time;
//   - the writer's escaping and number form, against the writer as it was, one byte at
//     a time (below), whose output the host has always been given; and each block-scan
//     kernel of the build against the scalar writer.
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <tuple>

#include "checks.h"
#include "promotion/chat.h"
#include "promotion/direct_plan.h"
#include "promotion/product_analysis.h"
#include "promotion/project_report.h"
#include "wire/block_scan.h"
#include "wire/escape.h"
#include "wire/free_form.h"
#include "wire/testing/oracle.h"
#include "wire/reader.h"
#include "wire/writer.h"
#include "wire/mapper.h"

namespace {

using vornel::wire::Value;
using namespace vornel;
using namespace vornel::fuzz;

std::string shown(const Result<Value>& r) {
    if (!r) return "refused: " + r.error().message;
    std::string text = "read: ";
    (void)wire::write(text, *r);
    return text;
}

void check_readers(std::string_view input) {
    const auto reference = wire::oracle::parse_reference(input);
    const auto read = wire::parse(input);
    auto detail = [&] {
        return std::string(input) + "\nparse: " + shown(read) + "\nreference: " + shown(reference);
    };
    if (read.ok() != reference.ok()) fail("parse and the reference reader disagree on reading", detail());
    if (read.ok() && !wire::oracle::identical(*read, *reference)) {
        fail("parse and the reference reader read different values", detail());
    }
    if (!read.ok() && read.error().message != reference.error().message) {
        fail("parse and the reference reader fail apart", detail());
    }
}

template <class Record>
std::string read_as(std::string_view input, bool reference) {
    Record record;
    static wire::Reader reader;
    const Status read = reference ? wire::oracle::parse_into_reference(input, record) : wire::parse_into(reader, input, record);
    if (!read) return "refused: " + read.error().message;
    std::string text = "read: ";
    if (Status written = wire::encode(text, record); !written) text += "unwritable: " + written.error().message;
    return text;
}

template <class Record>
void check_record(std::string_view input, const char* name) {
    const std::string read = read_as<Record>(input, false);
    const std::string reference = read_as<Record>(input, true);
    if (read != reference) {
        fail("a record is read otherwise than from the reference reader's tree",
             std::string(name) + "\n" + std::string(input) + "\nparse_into: " + read + "\nreference: " + reference);
    }
}

void check_records(std::string_view input) {
    check_record<promotion::AnalyzeRequest>(input, "AnalyzeRequest");
    check_record<promotion::ProjectReportRequest>(input, "ProjectReportRequest");
    check_record<promotion::DirectPlanRequest>(input, "DirectPlanRequest");
    check_record<promotion::ChatResponse>(input, "ChatResponse");
    check_record<promotion::AnalyzeResult>(input, "AnalyzeResult");
    check_record<promotion::ProjectReport>(input, "ProjectReport");
    check_record<promotion::DirectPlanResult>(input, "DirectPlanResult");
}

template <class AnyReader>
void check_free_form_from(AnyReader& reader, std::string_view input, const Result<Value>& tree, const char* side) {
    auto root = reader.read(input);
    if (!root) return;  // the readers' agreement is check_readers'
    const auto held = wire::FreeForm::of(*root);
    auto failed = [&](const char* what, const std::string& shown) {
        fail(what, shown + "\n" + side + ", from\n" + std::string(input));
    };
    if (held.ok() != tree.ok()) failed("a free-form value is written where its tree fails, or fails where it does not", "");
    if (!held) {
        if (held.error().message != tree.error().message) {
            failed("a free-form value fails otherwise than its tree", held.error().message + "\n" + tree.error().message);
        }
        return;
    }
    std::string compact, indented, reindented;
    if (!wire::write(compact, *tree) || !wire::write_indented(indented, *tree)) failed("a tree read does not write", "");
    if (held->text() != compact) {
        failed("a free-form value is written otherwise than its tree", "held: " + std::string(held->text()) + "\ntree: " + compact);
    }
    wire::indent(reindented, held->text());
    if (reindented != indented) {
        failed("a free-form value is indented otherwise than its tree", "indented: " + reindented + "\ntree: " + indented);
    }
    if (!tree->is_object()) return;
    for (const auto& [name, member] : tree->items()) {
        const std::optional<std::string> expected =
            member.is_string() ? std::optional<std::string>(member.get<std::string>()) : std::nullopt;
        if (held->string_member(name) != expected) {
            failed("a free-form value's string member reads otherwise than its tree's", "member: " + name);
        }
    }
}

void check_free_form(std::string_view input) {
    const auto tree = wire::parse(input);
    static wire::Reader reader;
    wire::oracle::ReferenceReader reference;
    check_free_form_from(reader, input, tree, "from the reader");
    check_free_form_from(reference, input, tree, "from the reference reader's tree");
}

// --- the writer as it was ---------------------------------------------------------

void escape_as_it_was(std::string& out, std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    std::size_t run = 0, i = 0;
    auto flush = [&] { out.append(s.substr(run, i - run)); };
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            char32_t cp;
            int len = text::decode_utf8(s.substr(i), cp);
            if (len != 0 && cp != 0x2028 && cp != 0x2029) {
                i += static_cast<std::size_t>(len);
                continue;
            }
            flush();
            out += len == 0 ? "\\ufffd" : cp == 0x2028 ? "\\u2028" : "\\u2029";
            i += len == 0 ? 1 : static_cast<std::size_t>(len);
            run = i;
            continue;
        }
        if (c >= 0x20 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&') {
            ++i;
            continue;
        }
        flush();
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
        run = ++i;
    }
    flush();
    out += '"';
}

std::string double_as_it_was(double v) {
    std::string out;
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
    std::size_t e = sci.find('e');
    int exponent = std::stoi(std::string(sci.substr(e + 1)));
    std::string digits;
    for (char c : sci.substr(0, e)) {
        if (c >= '0' && c <= '9') digits += c;
    }
    if (std::signbit(v)) out += '-';
    double magnitude = std::fabs(v);
    if (magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21)) {
        out += digits[0];
        if (digits.size() > 1) out.append(".").append(digits, 1);
        out += 'e';
        out += exponent < 0 ? '-' : '+';
        int shown = exponent < 0 ? -exponent : exponent;
        if (shown < 10 && exponent > 0) out += '0';
        out += std::to_string(shown);
    } else if (exponent >= 0) {
        std::size_t whole = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() <= whole) {
            out.append(digits).append(whole - digits.size(), '0');
        } else {
            out.append(digits, 0, whole).append(".").append(digits, whole);
        }
    } else {
        out.append("0.").append(static_cast<std::size_t>(-exponent - 1), '0').append(digits);
    }
    return out;
}

// Each block-scan kernel of the build against the scalar writer, which is the
// definition: the bytes each marks in every window, and the string each writes, with
// the UTF-8 checked as it is written and, for valid text, taken as valid.
void check_kernels(std::string_view input, const std::string& definition) {
    const bool valid = fuzz::valid_utf8(input);
    std::apply(
        [&](auto... kernel) {
            auto check_kernel = [&](auto k) {
                using Kernel = decltype(k);
                for (std::size_t at = 0; at + 16 <= input.size() && at < 64; ++at) {
                    const auto block = Kernel::load(input.data() + at);
                    for (const wire::Scan scan : {wire::Scan::ascii, wire::Scan::valid_utf8}) {
                        const unsigned hits = scan == wire::Scan::ascii
                                                  ? Kernel::template look_at<wire::Scan::ascii>(block)
                                                  : Kernel::template look_at<wire::Scan::valid_utf8>(block);
                        for (std::size_t i = 0; i < 16; ++i) {
                            const bool marked = (hits >> i & 1) != 0;
                            check(marked == wire::must_look_at(static_cast<unsigned char>(input[at + i]), scan),
                                  std::string("a kernel marks a byte otherwise than the definition: ") + Kernel::name,
                                  input);
                        }
                    }
                }
                for (const wire::Utf8 utf8 : {wire::Utf8::checked, wire::Utf8::assumed}) {
                    if (utf8 == wire::Utf8::assumed && !valid) continue;
                    wire::Buffer out;
                    wire::write_string_with<Kernel>(out, input, utf8);
                    check(out.view() == definition,
                          std::string("a kernel writes otherwise than the scalar writer: ") + Kernel::name, input);
                }
            };
            (check_kernel(kernel), ...);
        },
        wire::Kernels{});
}

void check_writer(std::string_view input) {
    std::string written, expected;
    wire::write_string(written, input);
    escape_as_it_was(expected, input);
    check(written == expected, "the string is escaped otherwise than it was", input);
    wire::Buffer scalar;
    wire::write_string_scalar(scalar, input);
    check(scalar.view() == expected, "the scalar writer escapes otherwise than it was", input);
    check_kernels(input, expected);

    // Every window of eight bytes as a double, so that the digits come from the input.
    for (std::size_t at = 0; at + sizeof(double) <= input.size() && at < 64; ++at) {
        double v;
        std::memcpy(&v, input.data() + at, sizeof v);
        std::string number;
        if (!std::isfinite(v)) {
            check(!wire::write_double(number, v).ok(), "a number that is not finite is written");
            continue;
        }
        check(wire::write_double(number, v).ok(), "a finite number is not written");
        check(number == double_as_it_was(v), "the number is written otherwise than it was", number);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    check_readers(input);
    check_records(input);
    check_free_form(input);
    check(wire::valid_utf8(input) == valid_utf8(input), "UTF-8 validation differs", input);
    check_writer(input);
    return 0;
}
