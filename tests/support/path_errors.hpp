// The texts a refused page path carries, and the check that a result is that refusal: the path
// tests of the media layer and the output-name tests of the job layer share them.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "base/errors/error.hpp"

namespace qdrc::test {

inline const std::string kOptionMessage =
    "' looks like a CLI option. Rename the file or folder so it does not start with '-'.";

inline std::string option_error(const std::string& name) {
  return "Path component '" + name + kOptionMessage;
}
inline const std::string kReadOnlyOutput =
    "Output directory is read-only. Choose a writable local folder.";
inline const std::string kReadOnlySource =
    "Source directory is read-only (common on NAS shares). Choose a local output folder.";

inline void expect_path_error(const Result<std::string>& result, const std::string& text,
                              const std::string& input) {
  ASSERT_FALSE(result.ok()) << input << " gave " << (result.ok() ? result.value() : "");
  EXPECT_EQ(result.error().kind(), ErrorKind::Path) << input;
  EXPECT_EQ(result.error().payload(), text) << input;
}

}  // namespace qdrc::test
