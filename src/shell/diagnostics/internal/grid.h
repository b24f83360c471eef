#pragma once

#include <cstddef>
#include <initializer_list>
#include <stdexcept>
#include <vector>

namespace tobble {

// A rectangular two-dimensional array, rows × columns, stored row by row.
template <typename T>
class Grid2D {
 public:
  Grid2D() = default;
  Grid2D(size_t rows, size_t columns) : rows_(rows), columns_(columns), cells_(rows * columns) {}
  // Rows given inline; every row must have the width of the first.
  Grid2D(std::initializer_list<std::initializer_list<T>> rows) {
    rows_ = rows.size();
    columns_ = rows_ ? rows.begin()->size() : 0;
    for (const auto& row : rows) {
      if (row.size() != columns_) throw std::invalid_argument("Grid2D rows differ in width");
      cells_.insert(cells_.end(), row.begin(), row.end());
    }
  }

  size_t rows() const { return rows_; }
  size_t columns() const { return columns_; }
  T& operator()(size_t row, size_t column) { return cells_[row * columns_ + column]; }
  const T& operator()(size_t row, size_t column) const { return cells_[row * columns_ + column]; }

 private:
  size_t rows_ = 0;
  size_t columns_ = 0;
  std::vector<T> cells_;
};

// A three-dimensional array with lengths d0 × d1 × d2, indexed [i, j, k].
template <typename T>
class Grid3D {
 public:
  Grid3D() = default;
  Grid3D(size_t d0, size_t d1, size_t d2) : d0_(d0), d1_(d1), d2_(d2), cells_(d0 * d1 * d2) {}

  size_t length(int dimension) const { return dimension == 0 ? d0_ : dimension == 1 ? d1_ : d2_; }
  size_t size() const { return cells_.size(); }
  T& operator()(size_t i, size_t j, size_t k) { return cells_[(i * d1_ + j) * d2_ + k]; }
  const T& operator()(size_t i, size_t j, size_t k) const {
    return cells_[(i * d1_ + j) * d2_ + k];
  }

 private:
  size_t d0_ = 0;
  size_t d1_ = 0;
  size_t d2_ = 0;
  std::vector<T> cells_;
};

}  // namespace tobble
