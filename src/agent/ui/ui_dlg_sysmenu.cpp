// The window's system menu (Alt+Space): the "About" item, which shows the
// program's name and version.
#include <QMenu>
#include <QShortcut>

#include "agent/ui/string_tables.h"
#include "agent/ui/ui_dlg.h"
#include "agent/ui/xmessagebox.h"
#include "common/text/text.h"
#include "common/version/version.h"

namespace tvlx::agent {
namespace {

// String resource 101; the item is added only when it is not empty.
constexpr const char* kAboutItem = "&About tvlx_agent...";

}  // namespace

void CTVLX_UIDlg::CreateSystemMenu() {
  system_menu_ = new QMenu(this);
  if (std::string(kAboutItem).empty()) return;
  system_menu_->addSeparator();
  QAction* about = system_menu_->addAction(QString::fromUtf8(kAboutItem));
  about->setData(IDM_ABOUTBOX);
  connect(about, &QAction::triggered, this, [this] { OnSysCommand(IDM_ABOUTBOX); });
  auto* shortcut = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Space), this);
  connect(shortcut, &QShortcut::activated, this, [this] { system_menu_->popup(mapToGlobal(QPoint(0, 0))); });
}

void CTVLX_UIDlg::OnSysCommand(uint32_t command) {
  if (command != IDM_ABOUTBOX) return;
  // The name and the version, as the log's first line has it.
  const std::string text = LookupText("TL0001").value_or("Tavolinex") + "\n" + "Agent Version : " +
                           tvlx::text::wide_to_utf8(CVersion::selfVersion().toString());
  about_ = XMessageBox(this, text, LookupText("TL0001").value_or("Tavolinex"), 0, {},
                       nullptr);
}

}  // namespace tvlx::agent
