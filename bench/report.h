// The figures the benchmarks gather and the one table they are printed in. A row holds
// the worker's figure, its floor's (the bare program it is compared with) and their
// ratio; the ratio is the median of per-round ratios, since on a shared machine the
// rounds drift together and only the ratio within one round means much.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace vornel::bench {

// The value at fraction `q` (0..1) of the sorted values; 0 for none.
inline double quantile(std::vector<double> values, double q) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    auto at = static_cast<std::size_t>(q * static_cast<double>(values.size() - 1) + 0.5);
    return values[at];
}

inline double median(std::vector<double> values) { return quantile(std::move(values), 0.5); }

// A target on the ratio (or on the worker's figure alone, when there is no floor).
struct Target {
    enum class Kind { none, at_most, at_least } kind = Kind::none;
    double bound = 0;
    std::string text;  // as printed, e.g. "<= 1.5x"

    static Target at_most(double bound, std::string text) { return {Kind::at_most, bound, std::move(text)}; }
    static Target at_least(double bound, std::string text) { return {Kind::at_least, bound, std::move(text)}; }
    bool met(double value) const {
        return kind == Kind::none || (kind == Kind::at_most ? value <= bound : value >= bound);
    }
};

struct Row {
    Row(std::string figure, std::string worker, std::string floor = "-", std::optional<double> ratio = {},
        Target target = {})
        : figure(std::move(figure)), worker(std::move(worker)), floor(std::move(floor)), ratio(ratio),
          target(std::move(target)) {}

    std::string figure;               // what is measured, with its unit
    std::string worker;               // the worker's figure, formatted
    std::string floor;                // the floor's figure, formatted
    std::optional<double> ratio;      // worker / floor
    Target target;
    std::optional<double> checked;    // the value the target applies to, when not the ratio
    bool heading = false;             // a section's title, printed alone
};

class Report {
public:
    void section(std::string title) {
        rows_.emplace_back(std::move(title), "");
        rows_.back().heading = true;
    }
    void add(Row row) { rows_.push_back(std::move(row)); }
    void print() const;
    bool all_met() const;

private:
    std::vector<Row> rows_;
};

std::string fixed(double value, int decimals);
std::string thousands(long n);  // "100,000"

}  // namespace vornel::bench
