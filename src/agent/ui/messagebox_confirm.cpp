#include "agent/ui/messagebox_confirm.h"

#include "agent/ui/popup_geometry.h"
#include "agent/ui/string_tables.h"

namespace tvlx::agent {

vahub_messagebox_confirm::vahub_messagebox_confirm(QWidget* owner)
    : CHtmlPopup(QStringLiteral("confirm.html"), owner) {
  Shape(kConfirmWidth, kConfirmHeight, kConfirmCorner);
}

void vahub_messagebox_confirm::onDocumentReady() {
  DomHost& dom = Dom();
  if (std::optional<std::string> text = LookupText(code_)) dom.setText(dom.byId("vahub_message"), *text);
  if (std::optional<std::string> ok = LookupText("TL0003")) dom.setText(dom.byId("vahub_confirm"), *ok);
  // The height is the page's, measured once the texts are in.
  dom.whenSettled([this] {
    int h = Dom().offsetHeight(Dom().byId("vahub_message"));
    if (h > 19) Shape(kConfirmWidth, confirm_height(h), kConfirmCorner);
  });
}

void vahub_messagebox_confirm::onClick(const std::vector<DomHandle>& path) {
  std::string id = event_element_id(Dom(), path);
  for (DomHandle h : path) {
    std::string own = Dom().attr(h, "id").value_or("");
    if (own == "ButtonOK" || own == "ButtonCancel") {
      EndDialog(IDOK);
      return;
    }
  }
  (void)id;
}

std::shared_ptr<vahub_messagebox_confirm> MakeConfirmBox(QWidget* owner) {
  return std::make_shared<vahub_messagebox_confirm>(owner);
}

void ShowConfirmBoxIn(std::shared_ptr<vahub_messagebox_confirm>& slot, QWidget* owner, const std::string& code) {
  if (slot) slot->EndDialog(IDOK);
  slot = MakeConfirmBox(owner);
  slot->SetMessageCode(code);
  // The continuation holds nothing: the slot keeps the ended box until the
  // next one or its owner's end, and no box keeps itself alive.
  slot->Open(true, [](int) {});
}

}  // namespace tvlx::agent
