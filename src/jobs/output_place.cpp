/*
 * Tells whether two output paths land on one file, by normalised text first, then by device and
 * inode.
 */
#include "jobs/output_place.hpp"

#include <sys/stat.h>

#include <filesystem>

namespace qdrc {

namespace {

std::optional<FileIdentity> identity_of(const std::filesystem::path& path) {
  struct stat info {};
  // Links are followed, so a link and its target share one identity; any stat failure gives none.
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileIdentity{info.st_dev, info.st_ino};
}

}  // namespace

OutputPlace output_place_of_text(const std::string& output_path) {
  const std::filesystem::path normal = std::filesystem::path(output_path).lexically_normal();
  OutputPlace place;
  place.path = normal.string();
  place.name = normal.filename().string();
  return place;
}

OutputPlace resolve_output_place(const std::string& output_path) {
  OutputPlace place = output_place_of_text(output_path);
  const std::filesystem::path normal(place.path);
  // "/a/b/" has an empty name, so both identities stay unset and only its text can match.
  if (place.name.empty()) return place;
  place.folder = identity_of(normal.parent_path());
  place.file = identity_of(normal);
  return place;
}

bool same_output(const OutputPlace& a, const OutputPlace& b) {
  if (a.path == b.path) return true;
  // Catches outputs not yet written: /a/x.mkv and /b/x.mkv match when b links to a.
  if (a.folder && b.folder && *a.folder == *b.folder && a.name == b.name) return true;
  return a.file && b.file && *a.file == *b.file;
}

}  // namespace qdrc
