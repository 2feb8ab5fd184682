/*
 * Prints the gathered rows as a table and decides whether the run passed. Both go through the same
 * verdict for a row, so the printed mark and the overall result can't disagree. Headings carry no
 * target and so never count.
 */
#include "report.h"

#include <cstdio>

namespace vornel::bench {

std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string thousands(long n) {
    std::string digits = std::to_string(n), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in wherever a multiple of three digits is left: 1234567 gets one at i = 1,
        // with 6 left, and at i = 4, with 3.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

namespace {

std::optional<bool> verdict(const Row& row) {
    if (row.target.kind == Target::Kind::none) return std::nullopt;
    // A checked value wins over the ratio. With neither, the row prints its target unmarked and
    // can't fail the run.
    std::optional<double> value = row.checked ? row.checked : row.ratio;
    if (!value) return std::nullopt;
    return row.target.met(*value);
}

}  // namespace

void Report::print() const {
    std::printf("%-62s %14s %14s %8s  %-22s\n", "figure", "worker", "floor", "ratio", "target");
    for (const Row& row : rows_) {
        if (row.heading) {
            std::printf("\n%s\n", row.figure.c_str());
            continue;
        }
        std::string ratio = row.ratio ? fixed(*row.ratio, 2) + "x" : "-";
        std::string target = row.target.text;
        if (auto met = verdict(row)) target += *met ? "  met" : "  MISSED";
        std::printf("%-62s %14s %14s %8s  %-22s\n", row.figure.c_str(), row.worker.c_str(),
                    row.floor.c_str(), ratio.c_str(), target.c_str());
    }
}

bool Report::all_met() const {
    for (const Row& row : rows_) {
        if (auto met = verdict(row); met && !*met) return false;
    }
    return true;
}

}  // namespace vornel::bench
