// A value or an error text: what every fallible step of the libraries gives
// back. The error is the text the user is shown; a step that has more to say
// (which rule an identifier broke, say) names its own error type, derived
// from Error.
//
// Own code rather than boost::system::result: that one refuses to build a
// result of a string from a string when the error is constructible from one,
// as every aggregate with a text is in C++20.
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace webframe {

struct Error {
  std::string text;
};

template <class T, class E = Error>
class [[nodiscard]] Result {
 public:
  // A default value (as the task runtime needs for a task that failed).
  Result()
    requires std::is_default_constructible_v<T>
      : v_(std::in_place_index<0>) {}
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(E error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool has_value() const noexcept { return v_.index() == 0; }
  explicit operator bool() const noexcept { return has_value(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, E> v_;
};

// A step that gives back nothing but can fail.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  Result(E error) : error_(std::move(error)) {}

  bool has_value() const noexcept { return !error_; }
  explicit operator bool() const noexcept { return has_value(); }
  // As with std::optional's *, only after has_value() said false.
  // NOLINTBEGIN(bugprone-unchecked-optional-access)
  const E& error() const& { return *error_; }
  E&& error() && { return *std::move(error_); }
  // NOLINTEND(bugprone-unchecked-optional-access)

 private:
  std::optional<E> error_;
};

}  // namespace webframe
