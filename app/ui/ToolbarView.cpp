/*
 * Builds the main window's button strip, turns clicks into model calls or window actions, and
 * keeps the buttons' enablement in line with the model's state. Model signals go through
 * scheduleRefresh(), which gathers a burst into one queued refresh(); a disc change or a language
 * change refreshes at once. refresh() reads the state anew and derives the whole enablement from
 * it, so it can be called at any time after construction. The window actions are optional
 * callbacks and are tested before use.
 */
#include "ToolbarView.h"

#include "Alerts.h"
#include "AppState.h"
#include "ConsoleManager.h"
#include "DiscMonitorAccess.h"
#include "DiscScanRequest.h"
#include "Localizer.h"
#include "SettingsKeys.h"
#include "SettingsManager.h"
#include "ShortcutText.h"
#include "ToolbarButton.h"

#include <QHBoxLayout>
#include <QMetaObject>
#include <QPainter>

namespace veltrine {

namespace {

Color named(Color::System name) { return Color::system(name); }
Color hex(const char* text) { return Color::fromHex(QString::fromLatin1(text)); }

} // namespace

ToolbarView::ToolbarView(AppState& model, WindowActions actions, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_actions(std::move(actions))
    , m_row(new QHBoxLayout(this))
{
    setObjectName(QStringLiteral("toolbar"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    using S = Color::System;
    const QList<Color> green = {hex("#25AF14"), hex("#9EDF9A")};
    const QList<Color> greenTeal = {named(S::green), named(S::teal)};
    m_open = new ToolbarButton(QStringLiteral("doc"), {named(S::blue), hex("#9DCDDB")},
                               named(S::cyan), 1.0, this);
    m_eject = new ToolbarButton(QStringLiteral("eject"), {named(S::purple), hex("#E990EB")},
                                named(S::purple), 1.0, this);
    m_start = new ToolbarButton(QStringLiteral("play"), green, hex("#7CFFAF"), 0.75, this);
    m_startAll = new ToolbarButton(QStringLiteral("forward"), green, hex("#7CFFAF"), 0.75, this);
    m_stop = new ToolbarButton(QStringLiteral("stop"), {hex("#DC0000"), hex("#FF7700")},
                               named(S::red), 1.0, this);
    m_disc = new ToolbarButton(QStringLiteral("opticaldisc"), greenTeal, named(S::cyan), 1.0, this);
    m_console = new ToolbarButton(QStringLiteral("apple.terminal"), greenTeal, named(S::cyan), 1.0,
                                  this);
    m_settings = new ToolbarButton(QStringLiteral("gearshape"), greenTeal, named(S::cyan), 1.0,
                                   this);
    // Eject, Start All and Console carry no identifier.
    m_open->setObjectName(QStringLiteral("openButton"));
    m_start->setObjectName(QStringLiteral("startButton"));
    m_stop->setObjectName(QStringLiteral("stopButton"));
    m_disc->setObjectName(QStringLiteral("discButton"));
    m_settings->setObjectName(QStringLiteral("settingsButton"));

    m_row->setContentsMargins(0, 0, 0, 0);
    m_row->setSpacing(0);
    for (ToolbarButton* b : {m_open, m_eject, m_start, m_startAll, m_stop})
        m_row->addWidget(b);
    m_row->addStretch(1);
    for (ToolbarButton* b : {m_disc, m_console, m_settings})
        m_row->addWidget(b);
    // The disc button starts hidden and stays so until refresh() finds a monitor that reports
    // MakeMKV as installed.
    m_disc->hide();

    connect(m_open, &QAbstractButton::clicked, this, [this] { m_model.showOpenPanel(); });
    connect(m_eject, &QAbstractButton::clicked, this, [this] { m_model.eject(); });
    connect(m_start, &QAbstractButton::clicked, this, [this] { m_model.start(); });
    connect(m_startAll, &QAbstractButton::clicked, this, [this] { m_model.startAll(); });
    connect(m_stop, &QAbstractButton::clicked, this, &ToolbarView::confirmStop);
    // The monitor is asked again at the click, because the disc may have gone since the last
    // refresh; without one the click does nothing.
    connect(m_disc, &QAbstractButton::clicked, this, [this] {
        // Reads the inserted disc: a scan of the first mounted Blu-ray volume.
        if (m_monitor)
            if (const std::optional<QString> disc = m_monitor->firstDisc())
                m_model.requestDiscScan(DiscScanRequest::volume(*disc));
    });
    connect(m_console, &QAbstractButton::clicked, this, &ToolbarView::toggleConsole);
    connect(m_settings, &QAbstractButton::clicked, this, &ToolbarView::toggleSettings);

    connect(&model, &AppState::stateEntered, this, &ToolbarView::scheduleRefresh);
    connect(&model, &AppState::inputFilesChanged, this, &ToolbarView::scheduleRefresh);
    connect(&model, &AppState::allInputFilesAreOkChanged, this, &ToolbarView::scheduleRefresh);
    // Of what this widget paints itself, just the background depends on the scheme. The buttons
    // repaint on their own palette change.
    connect(&model, &AppState::colorSchemeChanged, this, [this] { update(); });
    connect(&model.settings(), &SettingsManager::changed, this, [this](const QString& key) {
        if (key == QLatin1String(keys::language))
            retranslate();
    });
    // Comes last: it sets the captions of the buttons created above and ends in the first
    // refresh().
    retranslate();
}

void ToolbarView::setDiscMonitor(DiscMonitorAccess* monitor)
{
    // Cuts the former monitor's connection, which would otherwise go on refreshing this bar.
    // m_monitor is a QPointer, so it reads as null once the monitor has been destroyed, and the
    // test covers that case too.
    if (m_monitor)
        disconnect(m_monitor, nullptr, this, nullptr);
    m_monitor = monitor;
    // Disc changes call refresh() directly, without the queue used for the model's signals.
    if (monitor)
        connect(monitor, &DiscMonitorAccess::discsChanged, this, &ToolbarView::refresh);
    refresh();
}

QList<ToolbarButton*> ToolbarView::buttons() const
{
    QList<ToolbarButton*> all{m_open, m_eject, m_start, m_startAll, m_stop};
    // isHidden() tells whether the button itself was hidden. isVisible() would also be false while
    // the window is not yet on screen, and the button would drop out of the list.
    if (!m_disc->isHidden())
        all << m_disc;
    all << m_console << m_settings;
    return all;
}

// Sets captions and tooltips in the current language. Runs once at construction and again when the
// language setting changes.
void ToolbarView::retranslate()
{
    m_open->setCaption(L("Open"));
    m_eject->setCaption(L("Eject"));
    m_start->setCaption(L("Start"));
    m_startAll->setCaption(L("Start All"));
    m_stop->setCaption(L("Stop"));
    m_disc->setCaption(L("Disc"));
    m_console->setCaption(L("Console"));
    m_settings->setCaption(L("Settings"));
    // The shortcuts the window and the menus install.
    m_open->setToolTip(tooltipWithShortcut(L("Open"), QKeySequence(Qt::CTRL | Qt::Key_O)));
    m_eject->setToolTip(tooltipWithShortcut(L("Eject"), QKeySequence(Qt::CTRL | Qt::Key_E)));
    m_start->setToolTip(tooltipWithShortcut(L("Start"), QKeySequence(Qt::CTRL | Qt::Key_S)));
    m_startAll->setToolTip(tooltipWithShortcut(L("Start All"), QKeySequence(Qt::CTRL | Qt::Key_A)));
    m_stop->setToolTip(tooltipWithShortcut(L("Stop"), QKeySequence(Qt::CTRL | Qt::Key_C)));
    m_console->setToolTip(
        tooltipWithShortcut(L("Console"), QKeySequence(Qt::CTRL | Qt::Key_Period)));
    m_settings->setToolTip(
        tooltipWithShortcut(L("Settings"), QKeySequence(Qt::CTRL | Qt::Key_Comma)));
    // The disc button's tooltip depends on whether a disc is present, so refresh() sets it;
    // calling it here translates that text too.
    refresh();
}

void ToolbarView::scheduleRefresh()
{
    // The model announces every store; one refresh per burst.
    if (m_pending)
        return;
    m_pending = true;
    // The queued call runs when control returns to the event loop, after the stores that caused
    // it. Qt drops the call if the bar is destroyed first, since the bar is its context object.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the refresh, so that a change announced during it can queue another
            // one.
            m_pending = false;
            refresh();
        },
        Qt::QueuedConnection);
}

void ToolbarView::refresh()
{
    const std::optional<StateId> state = m_model.currentState();
    // An empty optional equals no state, so before the model has a state the buttons that depend
    // on one are disabled.
    const auto in = [&](StateId id) { return state == id; };
    m_open->setEnabled(in(StateId::idle));
    m_eject->setEnabled(in(StateId::ready) || in(StateId::error));
    m_start->setEnabled(in(StateId::ready));
    // With a single entry, Start does the same job, so Start All needs at least two, and the
    // model's confirmation that the entries are fine. One bad entry among three leaves Start
    // available and this one disabled.
    m_startAll->setEnabled(in(StateId::ready) && m_model.inputFiles().size() >= 2
                           && m_model.allInputFilesAreOk());
    m_stop->setEnabled(in(StateId::running));
    m_console->setEnabled(true);
    m_settings->setEnabled(true);

    // Without a monitor the button is hidden and the block below is skipped, so the null monitor
    // is not used there.
    const bool withDisc = m_monitor && m_monitor->isMakeMKVInstalled();
    m_disc->setVisible(withDisc);
    if (withDisc) {
        // A disc may be read in the same states that allow Open or Eject; a disc inserted in
        // another state leaves the button visible but disabled. The tooltip depends on the disc
        // alone.
        const bool canRead = in(StateId::idle) || in(StateId::ready) || in(StateId::error);
        const bool present = m_monitor->firstDisc().has_value();
        m_disc->setEnabled(canRead && present);
        m_disc->setToolTip(present ? L("Read the 3D titles on the disc") : L("Insert a 3D Blu-ray"));
    }
}

QColor ToolbarView::backgroundColor() const
{
    // The dark appearance uses black at about half opacity (128 of 255), so what lies behind the
    // bar shows through. Other choices get an opaque dark grey, which keeps the white captions
    // readable.
    if (m_model.colorScheme() == WindowAppearance::dark)
        return QColor(0, 0, 0, 128);
    return QColor(0x17, 0x17, 0x17);
}

void ToolbarView::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.fillRect(rect(), backgroundColor());
}

void ToolbarView::confirmStop()
{
    AlertSpec spec;
    spec.style = AlertSpec::Style::warning;
    spec.message = L("Are you sure?");
    spec.informative = L("Do you really want to stop the process?");
    spec.buttons = {L("Stop"), L("Cancel")};
    // These are positions in the buttons list above: 0 is Stop, 1 is Cancel. The answer is
    // compared with the same 0 below, so reordering the list means changing the three together.
    spec.defaultButton = 0;
    spec.cancelButton = 1;
    if (Alerts::ask(spec, window()) == 0)
        m_model.stopByUser(); // does nothing when the run has already ended
}

void ToolbarView::toggleConsole()
{
    // The console's flag is flipped first, and the branches below follow its new value. The flag
    // changes even when the matching window callback is not set.
    ConsoleManager& console = m_model.console();
    // Opening publishes the console's current text at once.
    console.setIsConsoleWindowOpen(!console.isConsoleWindowOpen());
    const QString id = QStringLiteral("consoleWindow");
    if (console.isConsoleWindowOpen()) {
        if (m_actions.open)
            m_actions.open(id);
    } else if (m_actions.close) {
        m_actions.close(id);
    }
}

void ToolbarView::toggleSettings()
{
    const std::optional<WindowActions::Found> found
        = m_actions.findContaining ? m_actions.findContaining(QStringLiteral("Settings"))
                                   : std::nullopt;
    // A settings window that exists but is not on screen does not count as open: the click then
    // falls through to openSettings.
    if (found && found->onScreen) {
        if (m_actions.close)
            m_actions.close(found->id);
        // Returns even without a close callback, so a visible settings window is not opened a
        // second time.
        return;
    }
    if (m_actions.openSettings)
        m_actions.openSettings();
}

} // namespace veltrine
