#include "shell/diagnostics/internal/debugger.h"

#include <cxxabi.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "base/log.h"

namespace tobble {
namespace {

struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};

// The error's kind as the compiler names its type, e.g. "std::invalid_argument". An error
// thrown with std::throw_with_nested is named by the type that was thrown.
std::string Kind(const std::exception& e) {
  int status = 0;
  std::unique_ptr<char, FreeDeleter> name(
      abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status));
  std::string kind = status == 0 && name ? name.get() : typeid(e).name();
  const std::string wrapper = "std::_Nested_exception<";
  if (kind.rfind(wrapper, 0) == 0 && kind.back() == '>')
    kind = kind.substr(wrapper.size(), kind.size() - wrapper.size() - 1);
  return kind;
}

std::exception_ptr Cause(const std::exception& e) {
  const auto* nested = dynamic_cast<const std::nested_exception*>(&e);
  return nested ? nested->nested_ptr() : nullptr;
}

std::string FullText(const std::exception& e);

std::string FullText(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return FullText(e);
  } catch (...) {
    return "unknown exception";
  }
}

// Kind and message, then the chain of causes. C++ errors carry no call stack, so none follows.
std::string FullText(const std::exception& e) {
  std::string text = Kind(e) + ": " + e.what();
  if (auto cause = Cause(e)) text += " ---> " + FullText(cause);
  return text;
}

}  // namespace

std::string Debugger::Join(Separator separator, const std::vector<std::string>& entries) {
  const std::string_view sep = separator ? *separator : std::string_view(defaultSeparator);
  std::string message;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i) message += sep;
    message += entries[i];
  }
  return message;
}

void Debugger::Write(const std::string& message) {
  tobble::Log::Info(message);
}

std::string Debugger::DescribeException(const std::exception& e) {
  auto cause = Cause(e);
  std::string message = FullText(e);
  message += "\nInnerException: " + (cause ? FullText(cause) : std::string());
  message += "\nMessage: " + std::string(e.what());
  // The program stands for the module that raised the error.
  message += "\nSource: " + std::string(program_invocation_short_name);
  // Neither the throw site's stack nor the raising function travel with a C++ exception.
  message += "\nStackTrace: ";
  message += "\nTargetSite: ";
  return message;
}

std::string Debugger::DescribeException(std::exception_ptr error) {
  if (!error) return "";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return DescribeException(e);
  } catch (...) {
    return "unknown exception\nInnerException: \nMessage: \nSource: " +
           std::string(program_invocation_short_name) + "\nStackTrace: \nTargetSite: ";
  }
}

void Debugger::ExceptionDetails(const std::exception& e) {
  Write(DescribeException(e));
}
void Debugger::ExceptionDetails(std::exception_ptr error) {
  Write(DescribeException(error));
}

}  // namespace tobble
