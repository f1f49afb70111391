/*
 * Drives the launcher through an in-memory platform instead of a real system. Each test fills a
 * RecordingPlatform with files, environment values and planned failures, lets a search function
 * turn the environment into an ordered BrowserSearch, and passes both to RunLauncher. The outcome
 * is read back from the platform's process list, folder set and log. The path constants are
 * shared, so the expected page address, profile folder and browser paths stay consistent between
 * tests.
 */
#include <gtest/gtest.h>

#include "launch.h"
#include "recording_platform.h"

namespace {

using platform::RecordingPlatform;

// The space and the Chinese characters matter: every test built on this folder also checks that
// they reach paths, arguments and addresses unchanged.
const std::string kHome = "C:\\Users\\李 四\\AppData\\Local\\VellDoushu";
const std::string kPage = kHome + "\\app\\teaching-chart.html";
// Written out in full instead of being computed with PageAddress, so an error in that function
// cannot also change the expected value.
const std::string kAddress = "file:///C:/Users/李 四/AppData/Local/VellDoushu/app/teaching-chart.html";
const std::string kX86 = "C:\\Program Files (x86)";
const std::string kX64 = "C:\\Program Files";
const std::string kEdgeX86 = kX86 + "\\Microsoft\\Edge\\Application\\msedge.exe";
const std::string kChromeX86 = kX86 + "\\Google\\Chrome\\Application\\chrome.exe";
const std::string kEdgeX64 = kX64 + "\\Microsoft\\Edge\\Application\\msedge.exe";
const std::string kChromeX64 = kX64 + "\\Google\\Chrome\\Application\\chrome.exe";

// Compared as a whole vector, so order counts as well as content. It must stay below kAddress and
// kHome, because dynamic initialisation within one source file runs in order of definition.
const std::vector<std::string> kBrowserArgs = {
    "--app=" + kAddress,
    "--user-data-dir=" + kHome + "\\data",
    "--no-first-run",
    "--disable-features=Translate",
    "--window-size=1280,820",
};

// The baseline has the program, its page and both program folders, but no browser. Each test adds
// the browsers it needs, so without additions no candidate exists and the fallback is used.
RecordingPlatform InstalledSystem() {
  RecordingPlatform system;
  system.ownPath = kHome + "\\VellDoushu.exe";
  system.folders.insert(kHome);
  system.files[kHome + "\\VellDoushu.exe"] = "MZ";
  system.files[kPage] = "<!doctype html>";
  system.env["ProgramFiles(x86)"] = kX86;
  system.env["ProgramFiles"] = kX64;
  return system;
}

struct CandidateCase {
  const char* name;
  std::map<std::string, std::string> env;
  std::vector<std::string> candidates;
};

// The search only lists paths; no browser file exists in these cases, yet the candidates are still
// expected. An empty folder variable must count as unset, since it would otherwise yield a path
// starting at \Microsoft. A trailing separator must not be doubled in the result.
TEST(WindowsBrowserSearch, EdgeThenChromeUnder32BitThen64BitProgramFiles) {
  const CandidateCase cases[] = {
      {"both", {{"ProgramFiles(x86)", kX86}, {"ProgramFiles", kX64}}, {kEdgeX86, kChromeX86, kEdgeX64, kChromeX64}},
      {"64-bit only", {{"ProgramFiles", kX64}}, {kEdgeX64, kChromeX64}},
      {"empty 32-bit", {{"ProgramFiles(x86)", ""}, {"ProgramFiles", kX64}}, {kEdgeX64, kChromeX64}},
      {"trailing separator", {{"ProgramFiles(x86)", kX86 + "\\"}}, {kEdgeX86, kChromeX86}},
      {"none", {}, {}},
  };
  for (const CandidateCase& c : cases) {
    // A new platform per case keeps one case's environment out of the next.
    RecordingPlatform system;
    system.env = c.env;
    launcher::BrowserSearch search = launcher::WindowsBrowserSearch(system);
    EXPECT_EQ(search.candidates, c.candidates) << c.name;
    // The fallback is the same in every case, including the one without program folders, so there
    // is still something to start when the candidate list is empty.
    EXPECT_EQ(search.fallbackProgram, "rundll32");
    EXPECT_EQ(search.fallbackArgs, std::vector<std::string>{"url.dll,FileProtocolHandler"});
  }
}

// In a URL, # starts the fragment, ? starts the query and % starts an escape, so a folder name
// holding one of them would lead to another file. A folder called %41#1? must become %2541%231%3F;
// leaving %41 alone would make the browser read it as A.
TEST(PageAddress, TurnsBackslashesIntoSlashesAndEncodesOnlyHashPercentAndQuestionMark) {
  const std::tuple<std::string, char, std::string> cases[] = {
      {"C:\\Users\\a\\app\\teaching-chart.html", '\\', "file:///C:/Users/a/app/teaching-chart.html"},
      {"D:\\云枢 命阁 (x86)\\a+b&c=d;e,f'g~h!\\app\\teaching-chart.html", '\\',
       "file:///D:/云枢 命阁 (x86)/a+b&c=d;e,f'g~h!/app/teaching-chart.html"},
      {"C:\\Users\\C#dev\\100% me\\app\\teaching-chart.html", '\\',
       "file:///C:/Users/C%23dev/100%25 me/app/teaching-chart.html"},
      {"D:\\%41#1?\\app\\teaching-chart.html", '\\', "file:///D:/%2541%231%3F/app/teaching-chart.html"},
      {"/home/a b/app/teaching-chart.html", '/', "file:///home/a b/app/teaching-chart.html"},
      {"/home/C#dev/100% me?/app/teaching-chart.html", '/', "file:///home/C%23dev/100%25 me%3F/app/teaching-chart.html"},
  };
  for (const auto& [path, separator, address] : cases) EXPECT_EQ(launcher::PageAddress(path, separator), address);
}

TEST(RunLauncher, TheFirstExistingCandidateWinsWithTheFiveArguments) {
  RecordingPlatform system = InstalledSystem();
  system.files[kEdgeX86] = "edge";
  system.files[kEdgeX64] = "edge";
  system.files[kChromeX64] = "chrome";
  launcher::RunLauncher(system, launcher::WindowsBrowserSearch(system));
  // The fatal assertion protects the indexing below, which would be out of range if nothing had
  // started.
  ASSERT_EQ(system.processes.size(), 1u);
  const auto& started = system.processes[0];
  // The browser is started without waiting, so the launcher does not stay around until the window
  // closes.
  EXPECT_FALSE(started.waited);
  EXPECT_EQ(started.request.program, kEdgeX86);
  EXPECT_EQ(started.request.args, kBrowserArgs);
  EXPECT_EQ(started.request.workDir, kHome);
  EXPECT_TRUE(started.request.hidden);
  // The profile folder is made before the browser starts.
  EXPECT_EQ(system.log, (std::vector<std::string>{"mkdir " + kHome + "\\data", "start " + kEdgeX86}));
  EXPECT_TRUE(system.folders.count(kHome + "\\data"));
}

// The search order is Edge and Chrome under the 32-bit folder, then Edge and Chrome under the
// 64-bit one. The first fails to start, the next two do not exist and are skipped without an
// attempt, and the fourth starts. The count of 2 includes the failed attempt, because the platform
// records it too.
TEST(RunLauncher, ACandidateThatCannotStartPassesToTheNextExistingOne) {
  RecordingPlatform system = InstalledSystem();
  system.files[kEdgeX86] = "edge";
  system.files[kChromeX64] = "chrome";
  system.unstartable.insert(kEdgeX86);
  launcher::RunLauncher(system, launcher::WindowsBrowserSearch(system));
  ASSERT_EQ(system.processes.size(), 2u);
  EXPECT_EQ(system.processes[1].request.program, kChromeX64);
  EXPECT_EQ(system.processes[1].request.args, kBrowserArgs);
}

struct FallbackCase {
  const char* name;
  bool browserPresentButBroken;
  bool programFilesSet;
};

TEST(RunLauncher, WithoutAStartableBrowserTheDefaultHandlerGetsTheAddress) {
  const FallbackCase cases[] = {
      {"nothing installed", false, true},
      {"no program folders", false, false},
      {"every browser fails", true, true},
  };
  for (const FallbackCase& c : cases) {
    RecordingPlatform system = InstalledSystem();
    // With no environment the search returns no candidates at all, which is a different route to
    // the fallback than candidates whose files are absent.
    if (!c.programFilesSet) system.env.clear();
    if (c.browserPresentButBroken) {
      // Each browser must both exist and be unstartable: a missing file would be passed over
      // before any start is tried.
      for (const std::string& browser : {kEdgeX86, kChromeX86, kEdgeX64, kChromeX64}) {
        system.files[browser] = "x";
        system.unstartable.insert(browser);
      }
    }
    launcher::RunLauncher(system, launcher::WindowsBrowserSearch(system));
    ASSERT_FALSE(system.processes.empty()) << c.name;
    const auto& fallback = system.processes.back();
    // Four failed browser starts plus the fallback make 5; without any existing browser the
    // fallback is the only start.
    EXPECT_EQ(system.processes.size(), c.browserPresentButBroken ? 5u : 1u) << c.name;
    EXPECT_EQ(fallback.request.program, "rundll32") << c.name;
    // The page address is added after the search's own fallback arguments, and the browser
    // switches are not passed on.
    EXPECT_EQ(fallback.request.args, (std::vector<std::string>{"url.dll,FileProtocolHandler", kAddress})) << c.name;
    // Unlike a browser, the fallback gets no working folder and is not started hidden.
    EXPECT_EQ(fallback.request.workDir, "") << c.name;
    EXPECT_FALSE(fallback.request.hidden) << c.name;
  }
}

TEST(RunLauncher, AMissingPageOrUnknownOwnPathDoesNothing) {
  RecordingPlatform missingPage = InstalledSystem();
  missingPage.files.erase(kPage);
  // A browser is present, so only the missing page can explain why nothing happens. The empty log
  // also shows that the page is checked before the profile folder is made.
  missingPage.files[kEdgeX86] = "edge";
  launcher::RunLauncher(missingPage, launcher::WindowsBrowserSearch(missingPage));
  EXPECT_TRUE(missingPage.log.empty());

  RecordingPlatform noOwnPath = InstalledSystem();
  // The install folder is derived from the program's own path, so without it there is no page to
  // look for.
  noOwnPath.ownPath.reset();
  launcher::RunLauncher(noOwnPath, launcher::WindowsBrowserSearch(noOwnPath));
  EXPECT_TRUE(noOwnPath.log.empty());
}

TEST(RunLauncher, AProfileFolderThatCannotBeMadeDoesNotStopTheBrowser) {
  RecordingPlatform system = InstalledSystem();
  system.files[kEdgeX64] = "edge";
  // A failed profile folder is tolerated: opening the page matters more, and the browser start
  // must still follow.
  system.mkdirFailures[kHome + "\\data"] = "Access is denied.";
  launcher::RunLauncher(system, launcher::WindowsBrowserSearch(system));
  ASSERT_EQ(system.processes.size(), 1u);
  EXPECT_EQ(system.processes[0].request.program, kEdgeX64);
}

// Names form the outer loop and PATH folders the inner one: chromium is tried in both folders
// before chromium-browser is tried in either. The empty entry between the two colons adds no
// candidate.
TEST(PosixBrowserSearch, ChosenBrowserThenChromiumFamilyOnPathThenXdgOpen) {
  RecordingPlatform system('/');
  // The chosen browser is taken as a full path, space included, and comes before anything found
  // through PATH.
  system.env["VELLDOUSHU_BROWSER"] = "/opt/my browser/chrome";
  system.env["PATH"] = "/usr/local/bin::/usr/bin";
  launcher::BrowserSearch search = launcher::PosixBrowserSearch(system);
  EXPECT_EQ(search.candidates,
            (std::vector<std::string>{"/opt/my browser/chrome", "/usr/local/bin/chromium", "/usr/bin/chromium",
                                      "/usr/local/bin/chromium-browser", "/usr/bin/chromium-browser",
                                      "/usr/local/bin/google-chrome", "/usr/bin/google-chrome",
                                      "/usr/local/bin/microsoft-edge", "/usr/bin/microsoft-edge"}));
  EXPECT_EQ(search.fallbackProgram, "xdg-open");
}

TEST(RunLauncher, AnInstallFolderWithHashPercentOrQuestionMarkGivesAnAddressThatNamesThePage) {
  const std::tuple<char, std::string, std::string, std::string> cases[] = {
      {'\\', "C:\\Users\\C#dev\\AppData\\Local\\100% me", kEdgeX86,
       "file:///C:/Users/C%23dev/AppData/Local/100%25 me/app/teaching-chart.html"},
      {'/', "/home/C#dev/100% me?", "/usr/bin/chromium", "file:///home/C%23dev/100%25 me%3F/app/teaching-chart.html"},
  };
  for (const auto& [separator, home, browser, address] : cases) {
    RecordingPlatform system(separator);
    const std::string page = home + separator + "app" + separator + "teaching-chart.html";
    system.ownPath = home + separator + "launcher";
    system.files[page] = "<!doctype html>";
    system.files[browser] = "browser";
    // The search is built by hand, so the case depends on neither environment nor
    // platform-specific search, and one loop can cover both separators.
    launcher::RunLauncher(system, {{browser}, "fallback", {}});
    ASSERT_EQ(system.processes.size(), 1u) << home;
    EXPECT_EQ(system.processes[0].request.args[0], "--app=" + address) << home;
    // The profile is a plain path, never an address.
    EXPECT_EQ(system.processes[0].request.args[1], "--user-data-dir=" + home + separator + "data") << home;
  }
}

TEST(RunLauncher, PosixPathsKeepTheProfileBesideThePage) {
  RecordingPlatform system('/');
  // The program's parent folder is the install folder: the page is expected in app below it and
  // the profile goes into data next to app.
  system.ownPath = "/srv/云枢 run/velldoushu-launcher";
  system.folders.insert("/srv/云枢 run/app");
  system.files["/srv/云枢 run/app/teaching-chart.html"] = "<!doctype html>";
  system.files["/usr/bin/chromium"] = "elf";
  system.env["PATH"] = "/usr/bin";
  launcher::RunLauncher(system, launcher::PosixBrowserSearch(system));
  ASSERT_EQ(system.processes.size(), 1u);
  EXPECT_EQ(system.processes[0].request.program, "/usr/bin/chromium");
  EXPECT_EQ(system.processes[0].request.args[0], "--app=file:///srv/云枢 run/app/teaching-chart.html");
  EXPECT_EQ(system.processes[0].request.args[1], "--user-data-dir=/srv/云枢 run/data");
}

}  // namespace
