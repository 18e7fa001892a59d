/*
 * Checks that UniqueFd closes its descriptor exactly when it should, by asking the system whether
 * the number is still open. Moves, reset, release and close are each followed by such a check or
 * by valid(), so both the holder's state and the descriptor's are covered.
 */
#include "base/files/unique_fd.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <gtest/gtest.h>

namespace qdrc {
namespace {

bool is_open(int fd) {
  return ::fcntl(fd, F_GETFD) != -1;
}

int open_null() {
  return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

TEST(UniqueFdTest, ClosesWhenItGoesAndWhenReset) {
  const int first = open_null();
  ASSERT_GE(first, 0);
  { UniqueFd held(first); }
  EXPECT_FALSE(is_open(first));

  UniqueFd held(open_null());
  const int before = held.get();
  // Opened while `before` is still held, so the two numbers differ. Had `before` been closed
  // first, the system could hand out the same number again and is_open(before) would be true.
  const int after = open_null();
  held.reset(after);
  EXPECT_FALSE(is_open(before));
  EXPECT_EQ(held.get(), after);
  held.reset();
  EXPECT_FALSE(is_open(after));
  EXPECT_FALSE(held.valid());
}

TEST(UniqueFdTest, AMoveHandsTheDescriptorOverAndReleaseLetsItGo) {
  UniqueFd first(open_null());
  const int fd = first.get();
  UniqueFd second(std::move(first));
  EXPECT_FALSE(first.valid());
  EXPECT_EQ(second.get(), fd);

  UniqueFd third(open_null());
  const int replaced = third.get();
  third = std::move(second);
  EXPECT_FALSE(is_open(replaced));
  EXPECT_EQ(third.get(), fd);

  const int released = third.release();
  EXPECT_FALSE(third.valid());
  EXPECT_TRUE(is_open(released));
  ::close(released);
}

TEST(UniqueFdTest, CloseSaysHowItWent) {
  UniqueFd held(open_null());
  const int fd = held.get();
  EXPECT_EQ(held.close(), 0);
  EXPECT_FALSE(is_open(fd));
  EXPECT_FALSE(held.valid());
  EXPECT_EQ(held.close(), 0);  // nothing held
  // A number that names no open descriptor: the close fails and says why.
  UniqueFd stale(fd);
  EXPECT_EQ(stale.close(), EBADF);
  EXPECT_FALSE(stale.valid());
}

}  // namespace
}  // namespace qdrc
