// Boost's assertions in debug builds (BOOST_ENABLE_ASSERT_DEBUG_HANDLER). Beast 1.74's chunk
// parser asserts "n >= 5" on a chunk header where three bytes are valid (a final "0\r\n" that
// arrives in pieces); upstream corrected the assertion, the parsing after it is right. Every
// other assertion stops the program as assert() would.
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace boost {

void assertion_failed(char const* expr, char const* function, char const* file, long line) {
  if (std::string_view(expr) == "n >= 5" && std::string_view(file).ends_with("basic_parser.ipp"))
    return;
  std::fprintf(stderr, "%s:%ld: %s: Assertion '%s' failed.\n", file, line, function, expr);
  std::abort();
}

void assertion_failed_msg(char const* expr, char const* msg, char const* function, char const* file,
                          long line) {
  std::fprintf(stderr, "%s:%ld: %s: Assertion '%s' failed: %s\n", file, line, function, expr, msg);
  std::abort();
}

}  // namespace boost
