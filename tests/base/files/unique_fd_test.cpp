/*
 * Follows one descriptor through moves, overwriting and release, probing the raw number after each
 * step to see whether it is still open, and checks that closing leaves errno as it was.
 */
#include "base/files/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace tobble::testing {
namespace {

bool IsOpen(int fd) {
  // F_GETFD alters nothing and fails with -1 on a number that is not open.
  return ::fcntl(fd, F_GETFD) != -1;
}

int OpenNull() {
  return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

TEST(UniqueFdTest, ClosesOnceWhereverOwnershipEnds) {
  int raw = OpenNull();
  ASSERT_GE(raw, 0);
  {
    UniqueFd a(raw);
    UniqueFd b(std::move(a));
    EXPECT_FALSE(a.valid());
    EXPECT_EQ(b.get(), raw);
    UniqueFd c;
    c = std::move(b);
    EXPECT_FALSE(b.valid());
    EXPECT_TRUE(IsOpen(raw));
  }
  EXPECT_FALSE(IsOpen(raw));

  // Assigning over a held descriptor closes the old one.
  int first = OpenNull(), second = OpenNull();
  UniqueFd held(first);
  held = UniqueFd(second);
  EXPECT_FALSE(IsOpen(first));
  EXPECT_EQ(held.get(), second);

  // Released, it is the caller's to close.
  int given = held.release();
  EXPECT_FALSE(held.valid());
  // The object is empty by now, so this reset must not close the number it gave away.
  held.reset();
  EXPECT_TRUE(IsOpen(given));
  ::close(given);
}

TEST(UniqueFdTest, ResetKeepsErrno) {
  UniqueFd fd(OpenNull());
  ASSERT_TRUE(fd.valid());
  errno = ENOENT;
  fd.reset();
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(fd.valid());
}

}  // namespace
}  // namespace tobble::testing
