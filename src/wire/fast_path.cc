/*
 * Compares two parsed trees strictly, keeping pending node pairs on a heap stack so that deep
 * nesting uses no recursion.
 */
#include <cstring>
#include <utility>
#include <vector>

#include "wire/fast_path.h"

namespace vornel::wire::fast_path {

bool identical(const Value& a, const Value& b) {
    std::vector<std::pair<const Value*, const Value*>> pending{{&a, &b}};
    while (!pending.empty()) {
        auto [x, y] = pending.back();
        pending.pop_back();
        // Checked first, since the library's own comparison calls signed 1, unsigned 1 and 1.0
        // equal.
        if (x->type() != y->type()) return false;
        switch (x->type()) {
        case Value::value_t::number_float: {
            double u = x->get<double>(), v = y->get<double>();
            // Compares bits, so 0.0 and -0.0 differ.
            if (std::memcmp(&u, &v, sizeof u) != 0) return false;
            break;
        }
        case Value::value_t::array:
        case Value::value_t::object:
            // Equal sizes let one end test serve both iterators below.
            if (x->size() != y->size()) return false;
            for (auto i = x->cbegin(), j = y->cbegin(); i != x->cend(); ++i, ++j) {
                if (x->is_object() && i.key() != j.key()) return false;
                pending.emplace_back(&*i, &*j);
            }
            break;
        default:
            if (*x != *y) return false;
        }
    }
    return true;
}

}  // namespace vornel::wire::fast_path
