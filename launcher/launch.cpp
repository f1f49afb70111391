#include "launch.h"

#include <algorithm>

#include "environment.h"
#include "paths.h"

namespace launcher {

using platform::NonEmptyEnv;

BrowserSearch WindowsBrowserSearch(platform::Platform& system) {
  BrowserSearch search{{}, "rundll32", {"url.dll,FileProtocolHandler"}};
  for (std::string_view base : {"ProgramFiles(x86)", "ProgramFiles"}) {
    std::optional<std::string> folder = NonEmptyEnv(system, base);
    if (!folder) continue;
    search.candidates.push_back(platform::JoinPath(*folder, "Microsoft\\Edge\\Application\\msedge.exe", '\\'));
    search.candidates.push_back(platform::JoinPath(*folder, "Google\\Chrome\\Application\\chrome.exe", '\\'));
  }
  return search;
}

BrowserSearch PosixBrowserSearch(platform::Platform& system) {
  BrowserSearch search{{}, "xdg-open", {}};
  if (std::optional<std::string> chosen = NonEmptyEnv(system, "VELLDOUSHU_BROWSER")) {
    search.candidates.push_back(*chosen);
  }
  std::string searchPath = NonEmptyEnv(system, "PATH").value_or("");
  for (std::string_view name : {"chromium", "chromium-browser", "google-chrome", "microsoft-edge"}) {
    size_t start = 0;
    while (start <= searchPath.size()) {
      size_t end = std::min(searchPath.find(':', start), searchPath.size());
      std::string folder = searchPath.substr(start, end - start);
      start = end + 1;
      if (!folder.empty()) search.candidates.push_back(platform::JoinPath(folder, name, '/'));
    }
  }
  return search;
}

std::string PageAddress(std::string_view pagePath, char separator) {
  // A browser reads '#' and '?' in an address as the start of a fragment or query and '%' as an
  // escape, so a folder such as "C#dev" or "100% me" would name a missing file. Only these three
  // are encoded: every other path gives the address it always gave.
  std::string address = separator == '/' ? "file://" : "file:///";  // a POSIX path brings its own slash
  for (char c : pagePath) {
    switch (c) {
      case '\\': address += '/'; break;
      case '#': address += "%23"; break;
      case '%': address += "%25"; break;
      case '?': address += "%3F"; break;
      default: address += c;
    }
  }
  return address;
}

std::vector<std::string> BrowserArguments(std::string_view pageAddress, std::string_view profileFolder) {
  return {"--app=" + std::string(pageAddress), "--user-data-dir=" + std::string(profileFolder), "--no-first-run",
          "--disable-features=Translate", "--window-size=1280,820"};
}

void RunLauncher(platform::Platform& system, const BrowserSearch& search) {
  const char separator = system.Separator();
  std::optional<std::string> ownPath = system.OwnPath();
  if (!ownPath) return;
  std::string home = platform::ParentFolder(*ownPath, separator);
  std::string page = platform::JoinPath(home, "app" + std::string(1, separator) + "teaching-chart.html", separator);
  if (!system.Exists(page)) return;
  std::string address = PageAddress(page, separator);
  std::string profile = platform::JoinPath(home, "data", separator);
  // Without the profile folder the browser still runs; it makes the folder itself.
  system.CreateFolders(profile);
  for (const std::string& candidate : search.candidates) {
    if (!system.Exists(candidate)) continue;
    if (system.StartProcess({candidate, BrowserArguments(address, profile), home, true})) return;
  }
  std::vector<std::string> fallbackArgs = search.fallbackArgs;
  fallbackArgs.push_back(address);
  system.StartProcess({search.fallbackProgram, fallbackArgs, "", false});
}

}  // namespace launcher
