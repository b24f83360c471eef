#pragma once

#include <exception>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <vector>

#include "shell/diagnostics/internal/grid.h"
#include "shell/diagnostics/internal/text_form.h"

namespace tobble {

// Development helpers that write a whole collection, or an error's details, to the log as one
// message. Entries are joined with the separator (none after the last); a separator of
// std::nullopt, or an overload without one, uses defaultSeparator.
class Debugger {
 public:
  using Separator = std::optional<std::string_view>;
  static inline const std::string defaultSeparator = "\n";

  template <typename T>
  static void QuickLog(const T& msg) {
    Write(ToText(msg));
  }

  static void Log(Separator separator, const std::vector<std::string>& strings) {
    Write(Join(separator, strings));
  }

  // A one-dimensional array (std::vector, std::array, a C array), in index order.
  template <std::ranges::input_range R>
  static void Array(const R& array) {
    Array(std::nullopt, array);
  }
  template <std::ranges::input_range R>
  static void Array(Separator separator, const R& array) {
    Write(Join(separator, Entries(array)));
  }

  // A list (std::vector, std::list, std::deque...), in list order.
  template <std::ranges::input_range R>
  static void List(const R& list) {
    List(std::nullopt, list);
  }
  template <std::ranges::input_range R>
  static void List(Separator separator, const R& list) {
    Write(Join(separator, Entries(list)));
  }

  // A map, in its iteration order: "key, value" per entry.
  template <std::ranges::input_range M>
  static void Dictionary(const M& dictionary) {
    Dictionary(std::nullopt, dictionary);
  }
  template <std::ranges::input_range M>
  static void Dictionary(Separator separator, const M& dictionary) {
    std::vector<std::string> entries;
    for (const auto& [key, value] : dictionary)
      entries.push_back(ToText(key) + ", " + ToText(value));
    Write(Join(separator, entries));
  }

  // A table of pairs: one "first, second" entry per row. Tables of another width write every
  // cell of the row joined by ", " (a zero-width row gives an empty entry).
  template <typename T>
  static void Array2D(const Grid2D<T>& array) {
    Array2D(std::nullopt, array);
  }
  template <typename T>
  static void Array2D(Separator separator, const Grid2D<T>& array) {
    std::vector<std::string> entries;
    for (size_t row = 0; row < array.rows(); ++row) {
      std::string entry;
      for (size_t column = 0; column < array.columns(); ++column) {
        if (column) entry += ", ";
        entry += ToText(array(row, column));
      }
      entries.push_back(std::move(entry));
    }
    Write(Join(separator, entries));
  }

  // Every element as "n. [i, j, k] =text", k outermost and i innermost, n counting from 1;
  // then a second message with the number of elements.
  template <typename T>
  static void Array3D(const Grid3D<T>& array) {
    Array3D(std::nullopt, array);
  }
  template <typename T>
  static void Array3D(Separator separator, const Grid3D<T>& array) {
    std::vector<std::string> entries;
    entries.reserve(array.size());
    for (size_t k = 0; k < array.length(2); ++k)
      for (size_t j = 0; j < array.length(1); ++j)
        for (size_t i = 0; i < array.length(0); ++i)
          entries.push_back(std::to_string(entries.size() + 1) + ". [" + std::to_string(i) + ", " +
                            std::to_string(j) + ", " + std::to_string(k) +
                            "] =" + ToText(array(i, j, k)));
    Write(Join(separator, entries));
    Write(std::to_string(array.size()));
  }

  // One message: the error's full text, then its cause, message, source, stack trace and the
  // operation that raised it, each on a line of its own after its label.
  static void ExceptionDetails(const std::exception& e);
  // For errors caught with catch (...), which need not derive from std::exception.
  static void ExceptionDetails(std::exception_ptr error);

  // The message ExceptionDetails writes.
  static std::string DescribeException(const std::exception& e);
  static std::string DescribeException(std::exception_ptr error);

 private:
  template <typename R>
  static std::vector<std::string> Entries(const R& range) {
    std::vector<std::string> entries;
    for (const auto& element : range) entries.push_back(ToText(element));
    return entries;
  }
  static std::string Join(Separator separator, const std::vector<std::string>& entries);
  static void Write(const std::string& message);
};

}  // namespace tobble
