// A result that holds either a value or an error, with the interface of std::expected.
// libstdc++ 12 offers <expected> to g++ only, so both compilers use this one.
#pragma once

#include <cassert>
#include <cstdlib>
#include <type_traits>
#include <utility>
#include <variant>

namespace norv {

// Marks a value as an error, so that Expected can tell failure from success even where both have
// the same type.
template <typename E>
class Unexpected {
public:
    explicit Unexpected(E error) : error_(std::move(error)) {}
    const E& error() const& { return error_; }
    E&& error() && { return std::move(error_); }

private:
    E error_;
};

// Decaying the type stores a copy rather than a reference: a string literal becomes a const char*,
// from which Expected can then construct a std::string error.
template <typename E>
Unexpected<std::decay_t<E>> unexpected(E&& error) {
    return Unexpected<std::decay_t<E>>(std::forward<E>(error));
}

// The variant holds the value at index 0 and the error at index 1. Access goes by index, not by
// type, so T and E may be the same type.
template <typename T, typename E>
class [[nodiscard]] Expected {
public:
    using value_type = T;
    using error_type = E;

    Expected() requires std::is_default_constructible_v<T> : state_(std::in_place_index<0>) {}
    // The constraints keep this forwarding constructor from taking copies of Expected itself, or
    // an Unexpected<E>, which must reach the error constructors below.
    template <typename U = T>
        requires std::is_constructible_v<T, U&&> && (!std::is_same_v<std::decay_t<U>, Expected>) &&
                 (!std::is_same_v<std::decay_t<U>, Unexpected<E>>)
    Expected(U&& value) : state_(std::in_place_index<0>, std::forward<U>(value)) {}
    template <typename G>
    Expected(const Unexpected<G>& error) : state_(std::in_place_index<1>, error.error()) {}
    template <typename G>
    Expected(Unexpected<G>&& error) : state_(std::in_place_index<1>, std::move(error).error()) {}

    bool has_value() const { return state_.index() == 0; }
    explicit operator bool() const { return has_value(); }

    T& value() & { return checkedValue(); }
    // The cast only shares the check with the other overloads: checkedValue changes nothing, and
    // the result is const again.
    const T& value() const& { return const_cast<Expected*>(this)->checkedValue(); }
    T&& value() && { return std::move(checkedValue()); }
    template <typename U>
    T value_or(U&& fallback) const& { return has_value() ? **this : static_cast<T>(std::forward<U>(fallback)); }

    const E& error() const& { assert(!has_value()); return std::get<1>(state_); }
    E& error() & { assert(!has_value()); return std::get<1>(state_); }
    E&& error() && { assert(!has_value()); return std::move(std::get<1>(state_)); }

    // Where assertions are compiled out, std::get still checks the index and throws
    // std::bad_variant_access on a failure, whereas value() aborts in every build.
    T& operator*() & { assert(has_value()); return std::get<0>(state_); }
    const T& operator*() const& { assert(has_value()); return std::get<0>(state_); }
    T&& operator*() && { assert(has_value()); return std::move(std::get<0>(state_)); }
    T* operator->() { return &**this; }
    const T* operator->() const { return &**this; }

    friend bool operator==(const Expected& a, const Expected& b) { return a.state_ == b.state_; }

private:
    T& checkedValue() {
        // Reading the value of a failure is a programming error: stop rather than read garbage.
        if (!has_value()) std::abort();
        return std::get<0>(state_);
    }

    std::variant<T, E> state_;
};

// Expected<void, E>: success carries no value.
template <typename E>
class [[nodiscard]] Expected<void, E> {
public:
    using value_type = void;
    using error_type = E;

    // A default-constructed result is a success, so a function can end with "return {};".
    Expected() = default;
    template <typename G>
    Expected(const Unexpected<G>& error) : error_(error.error()), failed_(true) {}
    template <typename G>
    Expected(Unexpected<G>&& error) : error_(std::move(error).error()), failed_(true) {}

    bool has_value() const { return !failed_; }
    explicit operator bool() const { return has_value(); }
    void value() const { if (failed_) std::abort(); }
    void operator*() const { assert(has_value()); }
    const E& error() const& { assert(failed_); return error_; }
    E&& error() && { assert(failed_); return std::move(error_); }

    // The stored errors count only when both sides failed; two successes are equal without looking
    // at them.
    friend bool operator==(const Expected& a, const Expected& b) {
        return a.failed_ == b.failed_ && (!a.failed_ || a.error_ == b.error_);
    }

private:
    // Present even on success, so E must be default-constructible; it has meaning only while
    // failed_ is true.
    E error_{};
    bool failed_ = false;
};

}  // namespace norv
