#include "ContentView.h"

#include "Alerts.h"
#include "AppState.h"
#include "BottomPanelView.h"
#include "DiscMonitorAdapter.h"
#include "LeftPanelView.h"
#include "Localizer.h"
#include "RightPanelView.h"
#include "ToolbarView.h"

#include <QFrame>
#include <QMessageBox>
#include <QSplitter>
#include <QVBoxLayout>

namespace veltrine {

namespace {

QWidget* pane(const char* name, QWidget* parent)
{
    auto* w = new QWidget(parent);
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

} // namespace

ContentView::ContentView(AppState& appState, QWidget* parent)
    : ContentView(appState, WindowActions(), parent)
{}

ContentView::ContentView(AppState& appState, WindowActions actions, QWidget* parent)
    : QWidget(parent)
    , m_appState(appState)
{
    setObjectName(QStringLiteral("ContentView"));

    m_toolbar = new ToolbarView(appState, std::move(actions), this);
    m_toolbar->setDiscMonitor(new DiscMonitorAdapter(appState.discMonitor(), m_toolbar));

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setForegroundRole(QPalette::Mid);

    m_vertical = new QSplitter(Qt::Vertical, this);
    m_vertical->setObjectName(QStringLiteral("verticalSplit"));
    m_vertical->setChildrenCollapsible(false);

    m_horizontal = new QSplitter(Qt::Horizontal, m_vertical);
    m_horizontal->setObjectName(QStringLiteral("horizontalSplit"));
    m_horizontal->setChildrenCollapsible(false);
    m_horizontal->setMinimumHeight(upperPaneMinimumHeight);

    m_left = new LeftPanelView(appState, m_horizontal);
    m_left->setMinimumWidth(leftPanelMinimumWidth);
    m_left->setMaximumWidth(leftPanelMaximumWidth);
    m_right = pane("rightPane", m_horizontal);
    m_horizontal->addWidget(m_left);
    m_horizontal->addWidget(m_right);
    m_horizontal->setStretchFactor(0, 0);
    m_horizontal->setStretchFactor(1, 1);

    m_bottom = pane("bottomPane", m_vertical);
    m_bottom->setMinimumSize(bottomPanelMinimumWidth, bottomPanelMinimumHeight);
    m_vertical->addWidget(m_horizontal);
    m_vertical->addWidget(m_bottom);
    m_vertical->setStretchFactor(0, 1);
    m_vertical->setStretchFactor(1, 1);

    // The settings panel and the bottom panel fill their panes.
    for (QWidget* panel : {static_cast<QWidget*>(new RightPanelView(appState, m_right)),
                           static_cast<QWidget*>(new BottomPanelView(appState, m_bottom))}) {
        auto* fill = new QVBoxLayout(panel->parentWidget());
        fill->setContentsMargins(0, 0, 0, 0);
        fill->addWidget(panel);
    }

    // Initial dividers: a left panel of a third of the width, halves in height.
    m_horizontal->setSizes({360, 740});
    m_vertical->setSizes({400, 400});

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    stack->addWidget(m_toolbar);
    stack->addWidget(divider);
    stack->addWidget(m_vertical, 1);

    connect(&appState, &AppState::changed, this,
            [this](AppState::Field field) { modelChanged(int(field)); });
    connect(this, &ContentView::conversionFinishedClosed, this, &ContentView::alertClosed);
    // No event is served while a file is probed: paint the window once now
    // (the left panel has put up the current state's view first), so the
    // state is seen meanwhile rather than what covered the window before.
    connect(&appState, &AppState::aboutToProbe, this, [this] {
        if (isVisible())
            window()->repaint();
    });
}

QWidget* ContentView::toolbarPane() const { return m_toolbar; }

QWidget* ContentView::leftPane() const { return m_left; }

void ContentView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A run that ended while no main window was open still gets its alert.
    if (m_appState.isConversionFinished())
        presentConversionFinished(m_appState.processExitMessage());
}

void ContentView::modelChanged(int field)
{
    if (AppState::Field(field) == AppState::Field::isConversionFinished
        && m_appState.isConversionFinished())
        presentConversionFinished(m_appState.processExitMessage());
}

void ContentView::alertClosed()
{
    m_appState.setIsConversionFinished(false);
    m_appState.finishDiscSource();
}

void ContentView::presentConversionFinished(const QString& message)
{
    if (m_finishedAlert)
        return;
    AlertSpec spec;
    spec.message = L("Conversion Finished");
    spec.informative = message; // the model's text: neither looked up nor formatted
    spec.buttons = {L("OK")};
    spec.defaultButton = 0;
    QMessageBox* box = Alerts::build(spec, window());
    box->setObjectName(QStringLiteral("conversionFinishedAlert"));
    box->setWindowTitle(spec.message);
    box->setIcon(QMessageBox::NoIcon);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    m_finishedAlert = box;
    // OK, Escape and the close box all end in one `finished`.
    connect(
        box, &QDialog::finished, this,
        [this] {
            m_finishedAlert = nullptr;
            emit conversionFinishedClosed();
        },
        Qt::SingleShotConnection);
    box->open();
}

} // namespace veltrine
