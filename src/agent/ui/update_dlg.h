// The update-available dialog: offers the downloaded installer and starts
// it only after its signature has been checked once more, right before the
// start, so a file swapped since the download is never run.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "agent/link/window_messages.h"
#include "agent/ui/html_popup.h"

namespace tvlx::agent {

class CBimoroUpdater;

class CTVLX_UpdateDlg final : public CHtmlPopup {
 public:
  // Whether the file at the path is the signed installer; whether it started.
  using Verifier = std::function<bool(const std::string& path)>;
  using Starter = std::function<bool(const std::string& path)>;

  CTVLX_UpdateDlg(std::shared_ptr<CBimoroUpdater> updater, std::string installer_path, Verifier verify,
                  Starter start, WindowTarget* main_window, QWidget* owner);

  void onDocumentReady() override;
  void onClick(const std::vector<DomHandle>& path) override;
  // The OK button's work: false (and nothing started) for a refused file.
  bool OnButtonOK();

 private:
  std::shared_ptr<CBimoroUpdater> updater_;  // keeps the download alive
  std::string installer_path_;
  Verifier verify_;
  Starter start_;
  WindowTarget* main_window_;
};

std::shared_ptr<CTVLX_UpdateDlg> MakeUpdateDialog(std::shared_ptr<CBimoroUpdater> updater, std::string installer_path,
                                                  CTVLX_UpdateDlg::Verifier verify, CTVLX_UpdateDlg::Starter start,
                                                  WindowTarget* main_window, QWidget* owner);

}  // namespace tvlx::agent
