// The launcher: opens the chart page beside it as an app window of a Chromium-family browser
// with its own profile folder, or hands the address to the default handler. Silent always.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform.h"

namespace launcher {

/// Where to look for a browser, and what opens an address when none is found.
struct BrowserSearch {
  std::vector<std::string> candidates;  // full paths, in order
  std::string fallbackProgram;
  std::vector<std::string> fallbackArgs;  // the page address is appended
};

/// Edge and Chrome under "ProgramFiles(x86)" then "ProgramFiles" (empty counts as unset);
/// fallback "rundll32 url.dll,FileProtocolHandler".
BrowserSearch WindowsBrowserSearch(platform::Platform& system);

/// "VELLDOUSHU_BROWSER", then chromium, chromium-browser, google-chrome and microsoft-edge in
/// the folders of PATH; fallback "xdg-open".
BrowserSearch PosixBrowserSearch(platform::Platform& system);

/// The page's "file:" address: backslashes turned into slashes and only '#', '%' and '?'
/// percent-encoded (spaces and other letters stay as they are).
/// "C:\a b\app\teaching-chart.html" gives "file:///C:/a b/app/teaching-chart.html",
/// "C:\C#dev\100% me\x.html" gives "file:///C:/C%23dev/100%25 me/x.html";
/// a POSIX path "/home/a/x.html" gives "file:///home/a/x.html".
std::string PageAddress(std::string_view pagePath, char separator);

/// The five browser arguments for the page address and the profile folder.
std::vector<std::string> BrowserArguments(std::string_view pageAddress, std::string_view profileFolder);

/// The whole run: at most one browser (or the fallback) started, never waited for.
void RunLauncher(platform::Platform& system, const BrowserSearch& search);

}  // namespace launcher
