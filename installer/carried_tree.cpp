#include "carried_tree.h"

#include <algorithm>

namespace installer {

std::vector<CarriedEntry> CarriedTree::List(std::string_view folder) const {
  std::vector<CarriedEntry> children;
  for (const CarriedEntry& entry : entries_) {
    std::string_view path = entry.path;
    if (path.size() <= folder.size() + 1 || !path.starts_with(folder) || path[folder.size()] != '/') continue;
    if (path.find('/', folder.size() + 1) != std::string_view::npos) continue;
    children.push_back(entry);
  }
  // std::string_view compares as unsigned bytes, which is the order the walk needs.
  std::sort(children.begin(), children.end(),
            [](const CarriedEntry& a, const CarriedEntry& b) { return a.path < b.path; });
  return children;
}

const CarriedEntry* CarriedTree::Find(std::string_view path) const {
  for (const CarriedEntry& entry : entries_) {
    if (entry.path == path) return &entry;
  }
  return nullptr;
}

}  // namespace installer
