/*
 * Builds the updater's four windows from one helper, makeWindow, and shows the release notes in a
 * browser widget that neither navigates nor loads anything. Each show function passes its texts,
 * button labels and callback to makeWindow, which shows the window and returns while it is open.
 * The answer travels by button index: a click stores it and closes the window, closing deletes the
 * window, and its destruction runs the callback.
 */
#include "UpdateWindows.h"

#include "ColorScheme.h"
#include "Localizer.h"
#include "TextStyle.h"
#include "UrlOpener.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextDocument>
#include <QVBoxLayout>

namespace veltrine {

ReleaseNotesView::ReleaseNotesView(QWidget* parent) : QTextBrowser(parent)
{
    // With links not opened by the widget, a click only emits anchorClicked, so the handler below
    // decides alone. Links with other schemes, such as file, do nothing.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    connect(this, &QTextBrowser::anchorClicked, this, [](const QUrl& url) {
        const QString scheme = url.scheme().toLower();
        if (scheme == u"https" || scheme == u"http")
            UrlOpener::open(url);
    });
}

// QTextBrowser asks here for each image or style sheet that the HTML names; an empty answer leaves
// it out.
QVariant ReleaseNotesView::loadResource(int, const QUrl&) { return {}; }

namespace {

// A small dark window with a bold title line, an optional text and buttons
// on the right; `finished` runs once with the index of the button that
// closed it, or -1 when it was closed otherwise.
QWidget* makeWindow(const char* objectName, const QString& title, const QString& text,
                    const QStringList& buttons, std::function<void(int)> finished,
                    QWidget* extra = nullptr)
{
    auto* window = new QWidget(nullptr, Qt::Window);
    window->setObjectName(QString::fromLatin1(objectName));
    // Closing must delete the window, because the callback hangs on its destroyed signal. The
    // window has no parent, so nothing else here would free it.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(L("Software Update"));
    applyColorScheme(window, ColorScheme::dark);

    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(8);
    auto* titleLabel = new QLabel(title, window);
    titleLabel->setObjectName(QStringLiteral("updateTitle"));
    titleLabel->setFont(boldTextFont(TextStyle::headline));
    // Plain text keeps markup in a version or an error reason from being rendered.
    titleLabel->setTextFormat(Qt::PlainText);
    layout->addWidget(titleLabel);
    if (!text.isEmpty()) {
        auto* textLabel = new QLabel(text, window);
        textLabel->setObjectName(QStringLiteral("updateText"));
        textLabel->setTextFormat(Qt::PlainText);
        textLabel->setWordWrap(true);
        textLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(textLabel);
    }
    if (extra)
        layout->addWidget(extra, 1);

    // The choice is reported once: by a button, or as -1 when the window goes.
    auto chosen = std::make_shared<int>(-1);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    for (int i = 0; i < buttons.size(); ++i) {
        auto* button = new QPushButton(buttons[i], window);
        // The last button answers the Return key: Download in an offer, OK elsewhere.
        if (i == buttons.size() - 1)
            button->setDefault(true);
        // The index is stored before close(), since closing leads to the deletion that reports it.
        // It lives in a shared_ptr because the destroyed handler reads it when the window is
        // already going.
        QObject::connect(button, &QPushButton::clicked, window, [window, chosen, i] {
            *chosen = i;
            window->close();
        });
        row->addWidget(button);
    }
    layout->addLayout(row);
    // Runs during the window's destruction, so it may use only what it captured, not the window or
    // its children.
    QObject::connect(window, &QObject::destroyed,
                     [chosen, finished = std::move(finished)] { finished(*chosen); });
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

} // namespace

void UpdateWindows::showUpToDate(const QString& runningVersion, std::function<void()> closed)
{
    QWidget* w = makeWindow("updateUpToDateWindow", L("You’re up to date!"),
                            Lf("Veltrine %@ is the newest version available.", runningVersion),
                            {L("OK")}, [closed = std::move(closed)](int) { closed(); });
    w->setFixedWidth(420);
}

void UpdateWindows::showError(const QString& reason, std::function<void()> closed)
{
    QWidget* w = makeWindow("updateErrorWindow", L("The update check failed."), reason, {L("OK")},
                            [closed = std::move(closed)](int) { closed(); });
    w->setFixedWidth(420);
}

void UpdateWindows::showUpdateAvailable(const UpdateItem& item, const QString& runningVersion,
                                        const QTextDocument& notes,
                                        std::function<void(Choice)> chosen)
{
    // Created without a parent; adding it to the window's layout hands it to the window, which
    // deletes it.
    auto* view = new ReleaseNotesView;
    view->setObjectName(QStringLiteral("releaseNotes"));
    view->setMinimumHeight(220);
    // The view gets its own copy as HTML, so `notes` need not outlive this call.
    view->setHtml(notes.toHtml());
    QWidget* w = makeWindow(
        "updateAvailableWindow", Lf("Veltrine %@ is available", item.version),
        Lf("You have %@.", runningVersion),
        {L("Skip This Version"), L("Remind Me Later"), L("Download")},
        [chosen = std::move(chosen)](int button) {
            // The indexes follow the order of the labels above. Index 1 and -1 (closed without a
            // button) both mean remindMeLater, so closing the window never skips a version.
            chosen(button == 0   ? Choice::skipThisVersion
                   : button == 2 ? Choice::download
                                 : Choice::remindMeLater);
        },
        view);
    w->resize(560, 420);
}

void UpdateWindows::showDownloaded(const QString& filePath, std::function<void()> closed)
{
    QWidget* w = makeWindow(
        "updateDownloadedWindow", L("The update was downloaded."),
        Lf("It is in %@. Install it from there as you installed Veltrine.", filePath), {L("OK")},
        [closed = std::move(closed)](int) { closed(); });
    w->setFixedWidth(420);
}

} // namespace veltrine
