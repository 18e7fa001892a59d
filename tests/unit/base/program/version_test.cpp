// The one version type: the program's own version read as a release alone, and the order and
// equality operators over what the update feed's reading accepts (the feed's texts are tested
// with the updater).
#include "base/program/version.hpp"

#include <gtest/gtest.h>

namespace qdrc {
namespace {

TEST(ReleaseVersion, ParsesOnlyPlainVersions) {
  EXPECT_EQ(*parse_release_version("1.1.0"), (Version{1, 1, 0}));
  EXPECT_EQ(*parse_release_version("0.0.0"), (Version{0, 0, 0}));
  EXPECT_EQ(*parse_release_version("10.20.300"), (Version{10, 20, 300}));
  for (const char* bad : {"", "1", "1.1", "1.1.", "1..0", "01.1.0", "1.1.0-beta", "1.1.0.0",
                          "v1.1.0", " 1.1.0", "1.-1.0", "99999999999999999999.0.0", "1.1.0+7"}) {
    const auto version = parse_release_version(bad);
    ASSERT_FALSE(version.ok()) << bad;
    EXPECT_EQ(app_error_message(version.error()), std::string("not a semantic version: ") + bad);
  }
}

TEST(ReleaseVersion, OrdersByPrecedenceAndComparesEveryPart) {
  EXPECT_LT((Version{1, 1, 0}), (Version{1, 2, 0}));
  EXPECT_LT((Version{1, 9, 9}), (Version{2, 0, 0}));
  const Version release = *parse_version("1.2.0");
  const Version candidate = *parse_version("1.2.0-rc.1");
  const Version built = *parse_version("1.2.0+build.7");
  EXPECT_LT(candidate, release);
  // A build part takes no part in precedence, but the two are not the same version.
  EXPECT_TRUE(std::is_eq(built <=> release));
  EXPECT_NE(built, release);
  EXPECT_EQ(built, *parse_version("v1.2.0+build.7"));
}

}  // namespace
}  // namespace qdrc
