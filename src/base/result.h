// Errors as values. A failure carries one message built by wrapping: each layer that
// adds context writes "context: inner". A result holds a value or an error, never both
// and never neither (`Status`, the result of an operation with no value, holds an error
// or nothing); a layer whose callers tell failures apart by more than their text (the
// transport's stage) gives its result an error type of its own. Nothing here throws.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace vornel {

struct Error {
    std::string message;
};

// "context: inner", the one way context is added to an error.
inline Error wrap(std::string_view context, const Error& inner) {
    std::string text;
    text.reserve(context.size() + 2 + inner.message.size());
    text.append(context).append(": ").append(inner.message);
    return Error{std::move(text)};
}

template <class T, class E = Error>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(E error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    E& error() & { return std::get<1>(state_); }
    const E& error() const& { return std::get<1>(state_); }

private:
    std::variant<T, E> state_;
};

// A result with no value: success, or an error.
template <class E>
class [[nodiscard]] Result<void, E> {
public:
    Result() = default;
    Result(E error) : error_(std::move(error)) {}

    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }

    E& error() & { return *error_; }
    const E& error() const& { return *error_; }

private:
    std::optional<E> error_;
};

using Status = Result<void>;

}  // namespace vornel
