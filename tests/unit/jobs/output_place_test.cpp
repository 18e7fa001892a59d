/*
 * Checks when two output paths count as one file, using a real folder tree with a directory
 * symlink and a hard link. resolve_output_place consults the disk, output_place_of_text uses the
 * text alone, and same_output compares the places that either one makes.
 */
#include "jobs/output_place.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace qdrc {
namespace {

namespace fs = std::filesystem;

TEST(OutputPlaceTest, NamesOfOneFileAreOneOutput) {
  const fs::path root =
      fs::temp_directory_path() / ("qdrc-output-place-" + std::to_string(::getpid()));
  // The process id keeps parallel runs apart; this clears what an earlier process with the same id
  // may have left.
  fs::remove_all(root);
  fs::create_directories(root / "films");
  fs::create_directories(root / "other");
  fs::create_directory_symlink(root / "films", root / "library");
  std::ofstream(root / "films" / "done.mkv") << "x";
  fs::create_hard_link(root / "films" / "done.mkv", root / "other" / "copy.mkv");
  // This file is not created, so its cases are decided by folder and name, as for an output not
  // yet written.
  const std::string film = (root / "films" / "a.mkv").string();
  const struct {
    std::string other;
    bool same;
  } cases[] = {
      {film, true},
      {(root / "films" / "." / "a.mkv").string(), true},
      {(root / "films").string() + "//a.mkv", true},
      {(root / "library" / "a.mkv").string(), true},
      {(root / "library" / "b.mkv").string(), false},
      {(root / "other" / "a.mkv").string(), false},
      {(root / "films" / "A.mkv").string(), false},
  };
  const OutputPlace place = resolve_output_place(film);
  for (const auto& c : cases) {
    EXPECT_EQ(same_output(place, resolve_output_place(c.other)), c.same) << c.other;
    // Both argument orders are checked, as the comparison must be symmetric.
    EXPECT_EQ(same_output(resolve_output_place(c.other), place), c.same) << c.other;
  }
  // Two links to one existing file, in folders of their own.
  EXPECT_TRUE(same_output(resolve_output_place((root / "films" / "done.mkv").string()),
                          resolve_output_place((root / "other" / "copy.mkv").string())));
  // A folder that cannot be read is compared by the text alone.
  const OutputPlace gone = resolve_output_place((root / "gone" / "a.mkv").string());
  EXPECT_FALSE(gone.folder.has_value());
  EXPECT_TRUE(same_output(gone, output_place_of_text((root / "gone" / "." / "a.mkv").string())));
  EXPECT_FALSE(same_output(gone, place));
  fs::remove_all(root);
}

}  // namespace
}  // namespace qdrc
