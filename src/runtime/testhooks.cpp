// The tests' hooks into the seam's panels: pop-up answers, events fired at controls, and
// what the panel's controls and graphs hold. The program never calls these.
#include "charts.h"
#include "internal_ui.h"
#include "panel_registry.h"
#include "testhooks.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPixmap>

namespace runtime {

using namespace detail;

namespace test {

// Handing RoutePopups a handler is all this does; ClearPopupHandler passes it an empty function
// instead, which is how the handler is taken away.
void SetPopupHandler(std::function<PopupAnswer(const Popup&)> handler) {
    RoutePopups(std::move(handler));
}
void ClearPopupHandler() {
    RoutePopups({});
}

// Returns whatever dispatch returns, unchanged, so a test sees the callback's own result;
// FirePanelEvent does the same through dispatchPanel.
int FireEvent(int panel, int control, int event, int d1, int d2) {
    return dispatch(panel, control, event, d1, d2);
}
int FirePanelEvent(int panel, int event) {
    return dispatchPanel(panel, event);
}

// Each of these lookups gives null for an unknown panel or control id; LabelWidget is also null
// for a control that has no label.
QWidget* ControlWidget(int panel, int control) {
    Control* c = findCtrl(panel, control);
    return c ? c->w : nullptr;
}
QWidget* PanelWidget(int panel) {
    Panel* p = findPanel(panel);
    return p ? p->top : nullptr;
}
QWidget* LabelWidget(int panel, int control) {
    Control* c = findCtrl(panel, control);
    return c ? c->label : nullptr;
}

// An unknown control yields the default ControlInfo: exists false and empty strings. visible asks
// whether the widget would show once its window is shown, so a control on a hidden panel still
// counts as visible. dimmed follows isEnabled, so a control inside a disabled parent counts as
// dimmed too.
ControlInfo GetControlInfo(int panel, int control) {
    ControlInfo info;
    Control* c = findCtrl(panel, control);
    if (!c) return info;
    info.exists = true;
    info.kind = kindName(c->kind);
    info.dataType = typeName(c->type);
    info.callback = c->cbName;
    info.label = c->label ? c->label->text().toStdString() : std::string();
    info.visible = c->w->isVisibleTo(c->w->window());
    info.dimmed = !c->w->isEnabled();
    return info;
}

// An unknown panel gives an empty list; the order is the order in which the panel's ctrls
// container is walked.
std::vector<int> ControlIds(int panel) {
    std::vector<int> ids;
    if (Panel* p = findPanel(panel))
        for (auto& [id, c] : p->ctrls)
            ids.push_back(id);
    return ids;
}

int TypeMismatchCount() {
    return typeMismatches;
}

// Empty both when the control is missing and when its widget is not a Graph; otherwise each plot's
// values, colour and style are copied out.
std::vector<PlotInfo> GraphPlots(int panel, int control) {
    std::vector<PlotInfo> out;
    Control* c = findCtrl(panel, control);
    if (!c) return out;
    if (auto* g = qobject_cast<detail::Graph*>(c->w))
        for (const auto& p : g->plots())
            out.push_back({p.y, p.color, p.style});
    return out;
}

// The strip-chart queries all answer empty, false or 0 when the control is missing or is not a
// StripChart, so a test cannot tell that case from an empty chart.
std::vector<double> StripTrace(int panel, int control, int trace) {
    Control* c = findCtrl(panel, control);
    auto* s = c ? qobject_cast<detail::StripChart*>(c->w) : nullptr;
    return s ? s->traceData(trace) : std::vector<double>{};
}
bool StripTraceVisible(int panel, int control, int trace) {
    Control* c = findCtrl(panel, control);
    auto* s = c ? qobject_cast<detail::StripChart*>(c->w) : nullptr;
    return s && s->traceVisible(trace);
}
int StripPointsPerScreen(int panel, int control) {
    Control* c = findCtrl(panel, control);
    auto* s = c ? qobject_cast<detail::StripChart*>(c->w) : nullptr;
    return s ? s->pointsPerScreen() : 0;
}
int StripAppendCount(int panel, int control) {
    Control* c = findCtrl(panel, control);
    auto* s = c ? qobject_cast<detail::StripChart*>(c->w) : nullptr;
    return s ? s->appendCount() : 0;
}

const Histogram* HistogramShown(int panel, int control) {
    return DrawnHistogram(panel, control);
}

// False for an unknown panel or when the PNG cannot be written; grab renders the panel's top
// widget as it would be drawn.
bool SavePanelPicture(int panel, const std::string& path) {
    Panel* p = findPanel(panel);
    return p && p->top->grab().save(QString::fromStdString(path), "PNG");
}

bool QuitRequested() {
    return quitFlag;
}
void ResetQuit() {
    quitFlag = false;
}

} // namespace test

} // namespace runtime
