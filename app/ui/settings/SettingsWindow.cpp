/*
 * Assembles three settings pages under a tab bar and keeps the surrounding window exactly as tall
 * as the page shown. Tab clicks reach setCurrentTab(), which shows one pane; the pane's
 * measurement goes to updateHeight(), which applies it at once or animates towards it, and each
 * step ends in applyHeight(). m_height is the target and m_shown the height in force, so the two
 * differ during an animation. A shortcut and an application-wide event filter work together on
 * Escape.
 */
#include "SettingsWindow.h"

#include "AnimatedPane.h"
#include "Animations.h"
#include "EncodingSettingsView.h"
#include "FilesSettingsView.h"
#include "GeneralSettingsView.h"
#include "Localizer.h"
#include "SettingsForm.h"
#include "SymbolPainter.h"

#include <QApplication>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLayout>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

namespace veltrine {

namespace {

// Both arrays are indexed by the Tab values, and so are the button ids and m_panes. A new tab
// needs an entry at the same position in each of them, and the loop bound of 3 raised.
constexpr const char* tabSymbols[] = {"gearshape", "slider.horizontal.3", "folder"};
constexpr const char* tabNames[] = {"generalTab", "defaultsTab", "filesTab"};

} // namespace

SettingsWindow::SettingsWindow(SettingsManager& settings, SettingsServices services, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("settingsContent"));
    // The pages start without a parent and are handed to their panes further down, in the order of
    // the Tab values.
    m_general = new GeneralSettingsView(settings, services);
    m_defaults = new EncodingSettingsView(settings);
    m_files = new FilesSettingsView(settings, services);

    m_tabBar = new QWidget(this);
    m_tabBar->setObjectName(QStringLiteral("settingsTabs"));
    auto* bar = new QHBoxLayout(m_tabBar);
    bar->setContentsMargins(0, 8, 0, 4);
    bar->setSpacing(4);
    bar->addStretch(1);
    m_tabs = new QButtonGroup(this);
    for (int i = 0; i < 3; ++i) {
        auto* button = new QToolButton(m_tabBar);
        button->setObjectName(QString::fromLatin1(tabNames[i]));
        button->setCheckable(true);
        button->setAutoRaise(true);
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setIcon(
            SymbolPainter::icon(QString::fromLatin1(tabSymbols[i]), QColor(0xD0, 0xD0, 0xD5)));
        button->setIconSize(QSize(22, 22));
        button->setMinimumWidth(72);
        m_tabs->addButton(button, i);
        bar->addWidget(button);
    }
    bar->addStretch(1);

    m_paneArea = new QWidget(this);
    for (QWidget* page : {static_cast<QWidget*>(m_general), static_cast<QWidget*>(m_defaults),
                          static_cast<QWidget*>(m_files)}) {
        auto* pane = new AnimatedPane(page, m_paneArea);
        pane->hide();
        // Pages in the background may be measured too, but just the current one may set the shared
        // height. The position is looked up when the signal arrives, because the pane joins
        // m_panes after this connection is made.
        connect(pane, &AnimatedPane::measured, this, [this, pane](int height) {
            if (m_panes.indexOf(pane) == m_current)
                updateHeight(height);
        });
        m_panes << pane;
    }

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_tabBar);
    column->addWidget(m_paneArea);

    m_animation.setEasingCurve(QEasingCurve::InOutQuad);
    connect(&m_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { applyHeight(value.toInt()); });
    connect(m_tabs, &QButtonGroup::idClicked, this, &SettingsWindow::setCurrentTab);

    // Escape closes the active window while this window is it.
    auto* close = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    close->setContext(Qt::WindowShortcut);
    connect(close, &QShortcut::activated, this, [] {
        if (QWidget* active = QApplication::activeWindow())
            active->close();
    });
    // An open drop-down closes on Escape while Qt asks whether the key is a
    // shortcut, and then the shortcut above would close the window too. The
    // application's filter sees that question first.
    qApp->installEventFilter(this);

    m_tabBar->adjustSize();
    setFixedWidth(settingsform::pageWidth);
    m_paneArea->setFixedSize(settingsform::pageWidth, 0);
    // The texts are set before the first tab is shown, so the first measurement already sees the
    // page with its real labels.
    retranslate();
    setCurrentTab(general);
}

QToolButton* SettingsWindow::tabButton(int tab) const
{
    // The cast holds because the constructor adds nothing but QToolButtons to the group. An id
    // outside the three tabs gives null.
    return static_cast<QToolButton*>(m_tabs->button(tab));
}

void SettingsWindow::retranslate()
{
    tabButton(general)->setText(L("General"));
    tabButton(defaults)->setText(L("Defaults"));
    tabButton(files)->setText(L("Files"));
    m_general->retranslate();
    m_defaults->retranslate();
    m_files->retranslate();
}

void SettingsWindow::setCurrentTab(int tab)
{
    if (tab < 0 || tab >= m_panes.size())
        return;
    // Set before the panes change visibility: showing a pane can report its height, and the
    // handler compares that pane with m_current.
    m_current = tab;
    tabButton(tab)->setChecked(true);
    for (int i = 0; i < m_panes.size(); ++i)
        m_panes[i]->setVisible(i == tab); // showing the pane measures its page
    // Gives the new pane the height in force, even halfway through an animation, so switching
    // causes no jump. Before the first measurement there is no height to apply.
    if (m_height > 0)
        applyHeight(m_shown);
}

bool SettingsWindow::eventFilter(QObject* watched, QEvent* event)
{
    // While a drop-down is open, Escape is its key: closing the list only.
    if (event->type() == QEvent::ShortcutOverride && QApplication::activePopupWidget()
        && static_cast<QKeyEvent*>(event)->matches(QKeySequence::Cancel))
        event->accept();
    return QWidget::eventFilter(watched, event);
}

void SettingsWindow::updateHeight(int measured)
{
    if (measured <= 0 || measured == m_height)
        return;
    const bool first = m_height == 0;
    m_height = measured;
    // Stopped before either path, or a running animation would go on overwriting the new height.
    m_animation.stop();
    const int duration = Animations::durationMs(Animation::settingsPane);
    if (first || duration <= 0) {
        applyHeight(measured);
        return;
    }
    m_animation.setDuration(duration);
    // Starts from the height in force, not the old target: at 300 on the way to 400, a measurement
    // of 250 glides from 300 to 250.
    m_animation.setStartValue(m_shown);
    m_animation.setEndValue(measured);
    m_animation.start();
}

void SettingsWindow::applyHeight(int height)
{
    m_shown = height;
    m_paneArea->setFixedSize(settingsform::pageWidth, height);
    for (AnimatedPane* pane : m_panes)
        pane->setGeometry(0, 0, settingsform::pageWidth, height);
    setFixedSize(settingsform::pageWidth, m_tabBar->sizeHint().height() + height);
    // The window takes the size of its content: a top-level window does not
    // follow it by itself.
    if (QWidget* top = window(); top != this) {
        // The layout caches its size hint; without invalidating it, the next line could fix the
        // window to the previous height.
        if (QLayout* layout = top->layout())
            layout->invalidate();
        top->setFixedSize(top->sizeHint());
    }
}

} // namespace veltrine
