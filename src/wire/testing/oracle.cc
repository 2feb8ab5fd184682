/*
 * Reads text with the reference reader alone, into a tree kept behind a Node or a Value handed
 * over, and compares two trees without recursion.
 */
#include "wire/testing/oracle.h"

#include <cstring>
#include <utility>
#include <vector>

#include "wire/reference_reader.h"

namespace vornel::wire::oracle {

Result<Node> ReferenceReader::read(std::string_view text) {
    // Values behind earlier Nodes go here, even when this read then fails.
    tree_ = nullptr;
    if (Status read = reference::read_tree(text, tree_); !read) return read.error();
    return Node::of(tree_);
}

Result<Value> parse_reference(std::string_view text) {
    Value root;
    if (Status read = reference::read_tree(text, root); !read) return read.error();
    // A number such as 1e999 passes read_tree as a marker and fails only here.
    return Node::of(root).move_out();
}

bool read_fast(const Node& node) { return !node.absent() && !node.in_tree(); }

bool identical(const Value& a, const Value& b) {
    std::vector<std::pair<const Value*, const Value*>> pending{{&a, &b}};
    while (!pending.empty()) {
        auto [x, y] = pending.back();
        pending.pop_back();
        // The library's == takes 1 and 1.0 as equal, so types come first.
        if (x->type() != y->type()) return false;
        switch (x->type()) {
        case Value::value_t::number_float: {
            double u = x->get<double>(), v = y->get<double>();
            // Tells 0.0 from -0.0, which == does not.
            if (std::memcmp(&u, &v, sizeof u) != 0) return false;
            break;
        }
        case Value::value_t::array:
        case Value::value_t::object:
            // Equal sizes keep j in range, as the loop tests only i.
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

}  // namespace vornel::wire::oracle
