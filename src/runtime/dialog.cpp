// Dialog windows the program makes itself (not read from a panel file): registered as
// panels, so that their controls are addressed, dimmed, answered and tested as a loaded
// panel's are.
#include "internal_ui.h"
#include "log.h"
#include "panel_registry.h"

#include <QCloseEvent>
#include <QDialog>
#include <QLabel>
#include <QPushButton>

namespace runtime {

using namespace detail;

namespace {

// Escape and the window's close button ask the program (EVENT_CLOSE), as a panel's close
// does: the window goes only when the program hides it.
class DialogWindow : public QDialog {
  public:
    DialogWindow(int handle, QWidget* parent) : QDialog(parent), handle_(handle) {}
    void reject() override { dispatchPanel(handle_, EVENT_CLOSE); }

  protected:
    void closeEvent(QCloseEvent* e) override {
        e->ignore();
        dispatchPanel(handle_, EVENT_CLOSE);
    }

  private:
    int handle_;
};

// The callback a name stands for; false (and said why) when the table lacks it.
template <class Ptr>
bool callbackNamed(const char* name, Ptr CallbackEntry::*member, Ptr& out) {
    out = nullptr;
    if (!name || !*name) return true;
    auto it = callbackTable.find(name);
    if (it == callbackTable.end() || !(it->second.*member)) {
        log::WarningF(log::Panel, "varno: a dialog names an unknown callback %s", name);
        return false;
    }
    out = it->second.*member;
    return true;
}

QWidget* makeWidget(int style, const QString& text, QWidget* parent) {
    if (style == CTRL_COMMAND_BUTTON) {
        auto* b = new QPushButton(text, parent);
        b->setAutoDefault(false); // Enter is the default button's, not the focused one's
        return b;
    }
    auto* l = new QLabel(parent);
    if (style == CTRL_TEXT_MSG) {
        l->setTextFormat(Qt::PlainText);
        l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        l->setText(text);
    }
    return l;
}

} // namespace

int NewDialog(int parent, const char* title, int height, int width, const char* callbackName) {
    if (!theApp) return UIE_BAD_PANEL;
    PanelCallbackPtr cb = nullptr;
    if (!callbackNamed(callbackName, &CallbackEntry::panel, cb)) return UIE_UNKNOWN_CALLBACK;
    Panel* owner = findPanel(parent);
    Panel p;
    p.handle = nextHandle++;
    auto* top = new DialogWindow(p.handle, owner ? owner->top : nullptr);
    top->setWindowTitle(QString::fromLocal8Bit(title ? title : ""));
    top->setAttribute(Qt::WA_WindowPropagation); // the panel's own light colours and font
    if (owner) {
        top->setPalette(owner->top->palette());
        top->setFont(owner->top->font());
    }
    top->setFixedSize(width, height);
    p.top = top;
    p.cb = cb;
    const int handle = p.handle;
    // Gone with its owner: the registry forgets it then.
    QObject::connect(top, &QObject::destroyed, [handle] { panels.erase(handle); });
    panels[handle] = p;
    return handle;
}

int NewDialogCtrl(int panel, int id, int style, const char* label, int top, int left, int height,
                  int width, const char* callbackName) {
    Panel* p = findPanel(panel);
    if (!p) return UIE_BAD_PANEL;
    if (id <= 0 || p->ctrls.count(id) ||
        (style != CTRL_TEXT_MSG && style != CTRL_COMMAND_BUTTON && style != CTRL_PICTURE))
        return UIE_BAD_VALUE;
    CtrlCallbackPtr cb = nullptr;
    if (!callbackNamed(callbackName, &CallbackEntry::control, cb)) return UIE_UNKNOWN_CALLBACK;
    Control c;
    c.id = id;
    c.kind = style == CTRL_COMMAND_BUTTON ? Kind::Command
             : style == CTRL_PICTURE      ? Kind::Picture
                                          : Kind::TextMsg;
    c.type = style == CTRL_TEXT_MSG ? DType::String : DType::None;
    c.w = makeWidget(style, QString::fromLocal8Bit(label ? label : ""), p->top);
    c.w->setGeometry(left, top, width, height);
    c.cb = cb;
    c.cbName = callbackName ? callbackName : "";
    if (auto* b = qobject_cast<QPushButton*>(c.w))
        QObject::connect(b, &QPushButton::clicked, b,
                         [panel, id](bool) { dispatch(panel, id, EVENT_COMMIT); });
    RouteRightClicks(panel, id, c.w);
    p->ctrls[id] = c;
    p->nextId = std::max(p->nextId, id + 1);
    return id;
}

int SetDefaultButton(int panel, int control) {
    Panel* p = findPanel(panel);
    Control* c = findCtrl(panel, control);
    auto* button = c ? qobject_cast<QPushButton*>(c->w) : nullptr;
    if (!button) return p ? UIE_BAD_CONTROL : UIE_BAD_PANEL;
    for (auto& [id, other] : p->ctrls)
        if (auto* b = qobject_cast<QPushButton*>(other.w)) b->setDefault(b == button);
    return 0;
}

int HidePanel(int panel) {
    Panel* p = findPanel(panel);
    if (!p) return UIE_BAD_PANEL;
    p->top->hide();
    return 0;
}

} // namespace runtime
