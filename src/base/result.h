#pragma once

// What an operation that can fail for a reason of the world (a full disk, a broken archive, a
// port taken) returns in place of a bool and an error out-parameter. Exceptions stay for
// configuration errors (ConfigError) and programming errors.
//
//   Status Save(const Path& p);            Result<Zip> Open(const Path& p);
//   if (Status s = Save(p); !s) Log::Info("cannot save: " + s.error());
//   Result<Zip> zip = Open(p);
//   if (!zip) return Status::Error(zip.error());
//   Use(*zip);
//
// Both are [[nodiscard]]: a failure cannot be dropped by not looking.

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace tobble {

class [[nodiscard]] Status {
 public:
  // Success.
  Status() = default;
  static Status Ok() { return Status(); }
  // A failure, with the reason for the log or the user ("cannot write x: No space left").
  static Status Error(std::string message) { return Status(std::move(message), 0); }

  bool ok() const { return !error_; }
  explicit operator bool() const { return ok(); }
  // The reason; empty on success.
  const std::string& error() const {
    static const std::string kNone;
    return error_ ? *error_ : kNone;
  }

 private:
  Status(std::string message, int) : error_(std::move(message)) {}
  std::optional<std::string> error_;
};

template <typename T>
class [[nodiscard]] Result {
 public:
  // NOLINTNEXTLINE: a value converts, so that `return value;` reads as it would without Result.
  Result(T value) : value_(std::move(value)) {}
  // From a failed Status; a successful one has no value to give and is a programming error.
  Result(Status failure) : failure_(std::move(failure)) {
    if (failure_.ok()) throw std::logic_error("Result made from a successful Status");
  }

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return failure_.error(); }
  // Success, or the failure with its reason.
  Status status() const { return failure_; }

  // The value; asking for it after a failure is a programming error.
  T& value() & { return Checked(), *value_; }
  const T& value() const& { return Checked(), *value_; }
  T&& value() && { return Checked(), std::move(*value_); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

 private:
  void Checked() const {
    if (!value_) throw std::logic_error("the value of a failed Result: " + failure_.error());
  }
  std::optional<T> value_;
  Status failure_;
};

}  // namespace tobble
