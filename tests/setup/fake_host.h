// A setup host that records what the form asks of its window, the shell and the system.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "setup/host.h"
#include "setup/reporting.h"

namespace tw::setup::testing {

// Text and caption of one message box, kept in the order shown.
struct Box {
  std::string text;
  std::string caption;
};

// One ShellOpen request and whether it asked for a hidden window.
struct Opened {
  std::string target;
  bool hidden;
};

// Records each request in the public vectors below and answers from the public fields, so tests
// set answers before an action and read the records after it.
class FakeHost : public SetupHost {
 public:
  void ShowPage(int index) override { pages.push_back(index); }
  void SetProgress(int percent, const std::string& label) override {
    progress.push_back(percent);
    progress_label = label;
  }
  // Runs on_messages, if set, at each message pump; tests use it to interrupt or click a button
  // while an install runs.
  void ProcessMessages() override {
    if (on_messages) on_messages();
  }
  void CloseWindow() override { closed = true; }
  std::string BrowseForFolder() override { return browse_result; }
  // Every box is answered OK whatever its buttons, so a question always takes the OK path.
  BoxResult MessageBox(const std::string& text, const std::string& caption, BoxButtons,
                       BoxIcon) override {
    boxes.push_back({text, caption});
    return BoxResult::kOk;
  }
  void DebugText(const std::string& text) override { debug.push_back(text); }
  void LogLine(const std::string& text) override { logs.push_back(text); }
  bool Interrupted() override { return interrupted; }
  // Records the request, runs on_open if set and reports success.
  bool ShellOpen(const std::string& target, bool hidden) override {
    opened.push_back({target, hidden});
    if (on_open) on_open(target);
    return true;
  }
  // Records the path and arguments joined by spaces and reports that nothing was launched.
  bool LaunchProgram(const std::string& path, const std::vector<std::string>& args) override {
    std::string line = path;
    for (const auto& a : args) line += " " + a;
    launched.push_back(line);
    return false;
  }
  // Records the name and reports failure; an empty terminated list shows no client was ended.
  bool TerminateProcessesByName(const std::string& name) override {
    terminated.push_back(name);
    return false;
  }
  // Paths not in versions report "0".
  std::string GetFileVersionString(const std::string& path) override {
    auto it = versions.find(path);
    return it == versions.end() ? "0" : it->second;
  }
  bool Is64BitWindows() override { return is64; }

  std::vector<int> pages;
  std::vector<int> progress;
  std::string progress_label;
  bool closed = false;
  std::string browse_result;
  std::vector<Box> boxes;
  std::vector<std::string> debug;
  std::vector<std::string> logs;
  bool interrupted = false;
  std::vector<Opened> opened;
  std::vector<std::string> launched;
  std::vector<std::string> terminated;
  std::map<std::string, std::string> versions;
  bool is64 = true;
  std::function<void()> on_messages;
  std::function<void(const std::string&)> on_open;
};

// Counts each link request, fails while link is empty and otherwise writes link into
// info.DownloadLink; reports are kept in order.
class FakeReporting : public InstallReporting {
 public:
  bool BuildDownloadLink(TGameJXInfo& info) override {
    ++link_requests;
    if (link.empty()) return false;
    info.DownloadLink = link;
    return true;
  }
  void ReportInstall(const ReportValues& values) override { reports.push_back(values); }
  std::string link;
  int link_requests = 0;
  std::vector<ReportValues> reports;
};

}  // namespace tw::setup::testing
