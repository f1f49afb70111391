#include "shortcuts.h"

#include "paths.h"

namespace installer {

// ChrW codes spell the product name so the file itself stays ASCII. Each attempt runs in its
// own procedure: the first failing statement abandons it, and the caller's continue-on-error
// sees the error, so a shortcut counts only when every statement succeeded. A failure while
// preparing quits with 2 as well: a script host may end with 0 after an unhandled script
// error (Wine's does), which would read as success.
std::string ShortcutScript() {
  return "Option Explicit\n"
         "Dim shell, fso, base, target, icon, names, name, place, saved\n"
         "\n"
         "Sub Prepare()\n"
         "  Set shell = CreateObject(\"WScript.Shell\")\n"
         "  Set fso = CreateObject(\"Scripting.FileSystemObject\")\n"
         "  base = fso.GetParentFolderName(WScript.ScriptFullName)\n"
         "  target = base & \"\\VellDoushu.exe\"\n"
         "  icon = base & \"\\icon.ico\"\n"
         "  names = Array(ChrW(20113) & ChrW(26530) & ChrW(21629) & ChrW(38401), \"Yunshu Doushu\", "
         "\"Yunshu Doushu App\")\n"
         "End Sub\n"
         "\n"
         "Sub MakeShortcut(place, name)\n"
         "  Dim folder, link\n"
         "  If place = 0 Then\n"
         "    folder = shell.SpecialFolders(\"Desktop\")\n"
         "  Else\n"
         "    folder = shell.SpecialFolders(\"StartMenu\") & \"\\Programs\"\n"
         "  End If\n"
         "  Set link = shell.CreateShortcut(folder & \"\\\" & name & \".lnk\")\n"
         "  link.TargetPath = target\n"
         "  link.WorkingDirectory = base\n"
         "  link.IconLocation = icon\n"
         "  link.Save\n"
         "End Sub\n"
         "\n"
         "On Error Resume Next\n"
         "Prepare\n"
         "If Err.Number <> 0 Then WScript.Quit 2\n"
         "On Error GoTo 0\n"
         "\n"
         "saved = 0\n"
         "For Each name In names\n"
         "  For place = 0 To 1\n"
         "    On Error Resume Next\n"
         "    MakeShortcut place, name\n"
         "    If Err.Number = 0 Then saved = 1\n"
         "    Err.Clear\n"
         "    On Error GoTo 0\n"
         "  Next\n"
         "Next\n"
         "If saved = 0 Then WScript.Quit 2\n"
         "WScript.Quit 0\n";
}

bool CreateShortcuts(platform::Platform& system, std::string_view installFolder) {
  const char separator = system.Separator();
  std::string script = platform::JoinPath(installFolder, "create-shortcut.vbs", separator);
  if (system.WriteFile(script, ShortcutScript())) return false;
  platform::ProcessRequest host{"wscript.exe", {"//nologo", script}, std::string(installFolder), true};
  std::optional<int> exitCode = system.RunProcess(host);
  system.RemoveFile(script);
  return exitCode == 0;
}

}  // namespace installer
