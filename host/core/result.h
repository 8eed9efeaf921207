/*
 * Carries success or failure through return values. The general form keeps a variant whose index
 * tells the two apart, and the void form keeps a flag and a text. Callers test ok() before they
 * touch either side; the TRY macros do that test and pass the error up, where it converts into
 * whatever Result the enclosing function returns.
 */
#pragma once
// Errors are values: a Result holds either a value or one error text.

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace qv {

struct Error {
    std::string text;
};

inline Error error(std::string text) { return Error{std::move(text)}; }

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}
    Result(Error err) : data_(std::in_place_index<1>, std::move(err)) {}
    // Lets a function return something T can be built from, such as a string literal for
    // Result<std::string>. The exclusions leave T, Error and Result itself to their own
    // constructors.
    template <class U>
        requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, T> &&
                 !std::is_same_v<std::decay_t<U>, Error> && !std::is_same_v<std::decay_t<U>, Result>)
    Result(U&& value) : data_(std::in_place_index<0>, T(std::forward<U>(value))) {}

    bool ok() const { return data_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Throws std::bad_variant_access on a failed Result, as do the pointer-like operators below.
    T& value() & { return std::get<0>(data_); }
    const T& value() const& { return std::get<0>(data_); }
    // Refers into this Result, so move the value out before the Result ends.
    T&& value() && { return std::get<0>(std::move(data_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    // For failed Results; on success std::get throws.
    const std::string& error() const { return std::get<1>(data_).text; }
    Error take_error() && { return std::get<1>(std::move(data_)); }

    T value_or(T fallback) const& { return ok() ? value() : std::move(fallback); }

private:
    std::variant<T, Error> data_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error err) : err_(std::move(err.text)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    void value() const {}
    // Unlike the general form, this gives an empty text on success and does not throw.
    const std::string& error() const { return err_; }
    Error take_error() && { return Error{std::move(err_)}; }

private:
    std::string err_;
    // Kept apart from the text so that an error with an empty text still counts as a failure.
    bool failed_ = false;
};

using Status = Result<void>;

}  // namespace qv

// TRY(expr): evaluates to the value of a Result, or returns its error from
// the enclosing function (which must return some Result).
#define TRY(expr)                                             \
    ({                                                        \
        auto _qv_try_result = (expr);                         \
        if (!_qv_try_result.ok())                             \
            return std::move(_qv_try_result).take_error();    \
        std::move(_qv_try_result).value();                    \
    })

// TRY_PREFIX("Failed to read file: ", expr): the same, with the error text
// prefixed.
#define TRY_PREFIX(prefix, expr)                                                   \
    ({                                                                             \
        auto _qv_try_result = (expr);                                              \
        if (!_qv_try_result.ok())                                                  \
            return ::qv::Error{std::string(prefix) + _qv_try_result.error()};      \
        std::move(_qv_try_result).value();                                         \
    })
