// The read-only file tree the installer carries, rooted at the folder "payload".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace installer {

/// One entry of the tree: its path from the root ("payload", "payload/app", ...), whether it
/// is a folder, and for a file its bytes.
struct CarriedEntry {
  std::string_view path;
  bool folder;
  std::string_view bytes;
};

class CarriedTree {
 public:
  explicit CarriedTree(std::vector<CarriedEntry> entries) : entries_(std::move(entries)) {}

  /// The direct children of a folder, in ascending byte order of their names.
  std::vector<CarriedEntry> List(std::string_view folder) const;

  /// The entry at the path; null when there is none.
  const CarriedEntry* Find(std::string_view path) const;

 private:
  std::vector<CarriedEntry> entries_;
};

/// The tree linked into this executable by the payload packer.
CarriedTree EmbeddedTree();

}  // namespace installer
