#pragma once

// Private to the engine's own files.
namespace tobble::detail {

// Counts nesting of engine work (frames, wake-ups, flushes) even when a hook throws.
class Nested {
 public:
  explicit Nested(int& depth) : depth_(depth) { ++depth_; }
  ~Nested() { --depth_; }
  Nested(const Nested&) = delete;
  Nested& operator=(const Nested&) = delete;

 private:
  int& depth_;
};

}  // namespace tobble::detail
