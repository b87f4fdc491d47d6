// Install reporting and the game web service. The setup form calls these two operations;
// the real ones (the reporting library and the SOAP client) are built separately and
// handed in, and until then NoReporting stands in: it never finds a link and reports
// nothing.
#pragma once

#include <string>

#include "setup/trailer.h"

namespace tw::setup {

struct ReportValues {
  std::string install_dir;     // where "JXReport.dll" is looked for
  std::string temp_user_name;  // 32 lower-case hexadecimal digits
  std::string area_id;         // AreaID of the install context
  std::string client_version;  // "a.b.c.d" or "0"
};

class InstallReporting {
 public:
  virtual ~InstallReporting() = default;
  // Fills info.DownloadLink from the web service for info.GameID; true on success. Any
  // failure leaves the link as it was.
  virtual bool BuildDownloadLink(TGameJXInfo& info) = 0;
  // Reports a new installation; failures are only a debug text.
  virtual void ReportInstall(const ReportValues& values) = 0;
};

class NoReporting : public InstallReporting {
 public:
  bool BuildDownloadLink(TGameJXInfo&) override { return false; }
  void ReportInstall(const ReportValues&) override {}
};

}  // namespace tw::setup
