// Value-parameterized cases that carry a `label` print as that label (in
// googletest's listings and failure lines) instead of as the raw bytes of
// their struct.
#pragma once

#include <ostream>

// In the including file's anonymous namespace, beside its cases: that is
// where googletest looks for their operator<<.
namespace {
template <typename test_case>
auto operator<<(std::ostream& out, const test_case& value) -> decltype(value.label, out) {
    return out << value.label;
}
}  // namespace
