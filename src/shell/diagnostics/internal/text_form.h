#pragma once

#include <charconv>
#include <concepts>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

namespace tobble {

template <typename T>
concept Streamable = requires(std::ostream& out, const T& v) {
  out << v;
};

// The text form of a value as the log helpers write it: text as it is, integers in decimal,
// floating-point numbers in their shortest exact form ("1.5", "2"), anything else through its
// stream operator.
template <typename T>
requires std::convertible_to<const T&, std::string_view> || std::is_arithmetic_v<T> || Streamable<T>
    std::string ToText(const T& value) {
  if constexpr (std::convertible_to<const T&, std::string_view>) {
    return std::string(std::string_view(value));
  } else if constexpr (std::is_same_v<T, bool>) {
    return value ? "true" : "false";
  } else if constexpr (std::is_same_v<T, char>) {
    return std::string(1, value);
  } else if constexpr (std::is_arithmetic_v<T>) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return ec == std::errc() ? std::string(buffer, end) : std::string();
  } else {
    std::ostringstream out;
    out << value;
    return out.str();
  }
}

}  // namespace tobble
