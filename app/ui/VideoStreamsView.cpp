/*
 * Shows the source files as a column of rows and lets the user select or delete them by mouse,
 * menu or keyboard. User actions change AppState; the changes come back as InputListModel signals,
 * which insert, remove, refill or restyle the row widgets, so m_rows follows the model's order and
 * the handlers do not touch rows themselves. While a conversion runs the list is dimmed, and
 * clicks, menus and keys are ignored. Keys arrive through an application-wide event filter that is
 * installed while the view is shown.
 */
#include "VideoStreamsView.h"

#include "AppState.h"
#include "ColorScheme.h"
#include "InputListModel.h"
#include "Localizer.h"
#include "NumberFormats.h"
#include "SettingsKeys.h"
#include "SettingsManager.h"
#include "SymbolPainter.h"
#include "TextStyle.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QContextMenuEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QStringDecoder>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>

namespace veltrine {

// One row of the list, drawn for the entry at its position.
class SourceRow : public QWidget {
public:
    explicit SourceRow(QWidget* parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("sourceRow"));
        setAttribute(Qt::WA_Hover);
    }

    // Throws away the row's content and builds it anew for the entry: a header line, then a line
    // per main video track for a usable file, or the status text for another. The flags are stored
    // first because textColor() reads them during the build.
    void setEntry(const InputFile& entry, bool selected, bool lightScheme)
    {
        m_ok = entry.status == InputFileStatus::ok;
        m_selected = selected;
        m_light = lightScheme;
        // A widget takes a new layout only after the old one is gone. Deleting a layout leaves its
        // widgets alive, so the labels are deleted separately on the next line.
        delete layout();
        qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly));

        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(8, 10, 8, 10);
        column->setSpacing(4);

        auto* headerLine = new QHBoxLayout;
        headerLine->setSpacing(6);
        if (entry.disc) {
            auto* symbol = new QLabel(this);
            symbol->setObjectName(QStringLiteral("discSymbol"));
            symbol->setPixmap(QPixmap::fromImage(SymbolPainter::render(
                QStringLiteral("opticaldisc"), QSize(16, 16), {textColor()}, devicePixelRatioF())));
            headerLine->addWidget(symbol, 0, Qt::AlignBottom);
        }
        auto* title = new QLabel(VideoStreamsView::rowTitle(entry), this);
        title->setObjectName(QStringLiteral("rowTitle"));
        QFont titleFont = textFont(TextStyle::body);
        titleFont.setWeight(QFont::DemiBold);
        title->setFont(titleFont);
        title->setMinimumWidth(0);
        // With the Ignored policy a long title is cut off instead of widening the row, and the
        // duration keeps its full width.
        title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        auto* duration = new QLabel(m_ok ? entry.workingFile.durationText() : QString(), this);
        duration->setObjectName(QStringLiteral("rowDuration"));
        duration->setFont(textFont(TextStyle::caption));
        headerLine->addWidget(title, 1, Qt::AlignBottom);
        headerLine->addWidget(duration, 0, Qt::AlignBottom);
        column->addLayout(headerLine);
        setTextColor({title, duration}, textColor());

        if (m_ok) {
            QColor lineColor = textColor();
            // Scales the alpha rather than setting it, so a text colour that is already
            // translucent stays proportionate: 0.8 becomes 0.6.
            lineColor.setAlphaF(lineColor.alphaF() * 0.75);
            for (const TrackInfo& track : entry.workingFile.mainVideoTracks()) {
                auto* kind = new QLabel(L("3D AVC+MVC"), this);
                kind->setMinimumWidth(80);
                auto* resolution = new QLabel(resolutionText(track.resolution), this);
                resolution->setMinimumWidth(70);
                resolution->setAlignment(Qt::AlignRight | Qt::AlignTop);
                resolution->setContentsMargins(10, 0, 0, 0); // drawn 10 px to the right
                auto* format = new QLabel(Lf("%@ %@", track.codecName, track.fps), this);
                format->setMinimumWidth(60);
                auto* line = new QHBoxLayout;
                line->setSpacing(10);
                line->addWidget(kind, 0, Qt::AlignTop);
                line->addWidget(resolution, 0, Qt::AlignTop);
                line->addStretch(1);
                line->addWidget(format, 0, Qt::AlignTop);
                for (QLabel* label : {kind, resolution, format}) {
                    label->setObjectName(QStringLiteral("trackLine"));
                    label->setFont(textFont(TextStyle::callout));
                }
                setTextColor({kind, resolution, format}, lineColor);
                column->addLayout(line);
            }
        } else {
            auto* status = new QLabel(localizedDescription(entry.status), this);
            status->setObjectName(QStringLiteral("statusText"));
            status->setMinimumWidth(40);
            status->setFont(textFont(TextStyle::callout));
            status->setWordWrap(true);
            // The colour comes from the parent's palette, or from the application's for a row
            // without a parent.
            const QPalette inherited = parentWidget() ? parentWidget()->palette()
                                                      : QApplication::palette();
            setTextColor({status}, inherited.color(QPalette::Active, QPalette::PlaceholderText));
            column->addWidget(status);
        }
        update();
    }

    bool isSelected() const { return m_selected; }
    bool isLight() const { return m_light; }
    bool isOk() const { return m_ok; }

    // Both callbacks are set by the list that creates the row; an empty one makes the row ignore
    // that event.
    std::function<void()> clicked;
    std::function<void(const QPoint&)> menuRequested;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const ColorScheme scheme = m_light ? ColorScheme::light : ColorScheme::dark;
        const QColor base = resolveColor(
            Color::system(m_ok ? Color::System::blue : Color::System::red), scheme);
        QLinearGradient gradient(0, 0, 0, height());
        gradient.setColorAt(0, base.lighter(112));
        gradient.setColorAt(1, base);
        // An unselected row keeps the same colour at a fifth of its strength, so blue or red still
        // tells usable files from the others.
        painter.setOpacity(m_selected ? 1.0 : 0.2);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 8, 8);
        painter.fillPath(path, gradient);
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // The release has to happen inside the row, so pressing and then dragging off it cancels
        // the click.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())
            && clicked)
            clicked();
    }
    void contextMenuEvent(QContextMenuEvent* event) override
    {
        if (menuRequested)
            menuRequested(event->globalPos());
    }

private:
    QColor textColor() const
    {
        // A selected row has a full-strength background, on which the light scheme's dark text
        // would be hard to read. The other cases use the parent's normal text colour.
        if (m_selected && m_light)
            return Qt::white;
        const QPalette inherited = parentWidget() ? parentWidget()->palette()
                                                  : QApplication::palette();
        return inherited.color(QPalette::Active, QPalette::WindowText);
    }
    static void setTextColor(std::initializer_list<QLabel*> labels, const QColor& color)
    {
        for (QLabel* label : labels) {
            QPalette palette = label->palette();
            // Sets the three groups alike; otherwise the text would change colour when the window
            // loses focus or the rows are disabled during a run.
            for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
                palette.setColor(group, QPalette::WindowText, color);
            label->setPalette(palette);
        }
    }

    // Kept for paintEvent() and for restyleRows(), which compares them to decide whether a row
    // needs building again.
    bool m_ok = false;
    bool m_selected = false;
    bool m_light = false;
};

VideoStreamsView::VideoStreamsView(AppState& appState, QWidget* parent)
    : QWidget(parent)
    , m_appState(appState)
    , m_listModel(new InputListModel(appState, this))
{
    setObjectName(QStringLiteral("sourcesList"));
    m_header = new QLabel(this);
    m_header->setObjectName(QStringLiteral("listHeader"));
    m_header->setFont(boldTextFont(TextStyle::subheadline));
    m_header->setContentsMargins(8, 6, 8, 2);

    // Created without a parent; setWidget() below hands it to the scroll area.
    m_rowsBox = new QWidget;
    m_rowsBox->setObjectName(QStringLiteral("sourceRows"));
    m_rowsLayout = new QVBoxLayout(m_rowsBox);
    m_rowsLayout->setContentsMargins(8, 4, 8, 4);
    m_rowsLayout->setSpacing(6);
    // The stretch stays the last item, since rows are inserted at their own index before it. It
    // keeps a short list at the top.
    m_rowsLayout->addStretch(1);
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidget(m_rowsBox);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_rowsBox->setAutoFillBackground(false);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addWidget(m_header);
    column->addWidget(m_scroll, 1);

    connect(m_listModel, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) { insertRows(first, last); });
    connect(m_listModel, &QAbstractItemModel::rowsRemoved, this,
            [this](const QModelIndex&, int first, int last) { removeRows(first, last); });
    connect(m_listModel, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& from, const QModelIndex& to) {
                refreshRows(from.row(), to.row());
            });
    connect(m_listModel, &QAbstractItemModel::modelReset, this, &VideoStreamsView::rebuildRows);
    connect(m_listModel, &InputListModel::selectedRowChanged, this, &VideoStreamsView::restyleRows);
    connect(&appState, &AppState::stateEntered, this, &VideoStreamsView::followState);
    connect(&SettingsManager::shared(), &SettingsManager::changed, this, [this](const QString& key) {
        if (key == QLatin1String(keys::language)) {
            m_header->setText(L("Sources"));
            rebuildRows();
        }
    });
    m_header->setText(L("Sources"));
    // Entries that were in the model before the connections were made raise no signal, so the rows
    // are built here once, and followState() does the same for the current state.
    rebuildRows();
    followState();
}

// hideEvent() no longer reaches this class once the base destructor runs, so the filter is removed
// here.
VideoStreamsView::~VideoStreamsView() { removeKeyFilter(); }

// Chooses the row's title in three steps: the file's own non-empty title, else the percent-decoded
// file name, else a general word. "My%20Film.mkv" reads "My Film.mkv", while "100%.mkv" fails the
// check, because a dot follows the percent sign, and reads as the general word.
QString VideoStreamsView::rowTitle(const InputFile& entry)
{
    if (const std::optional<QString> title = entry.workingFile.title(); title && !title->isEmpty())
        return *title;
    // Percent-decoding fails on a "%" without two hexadecimal digits and on a
    // result that is not UTF-8.
    const QByteArray encoded = entry.fileName.toUtf8();
    bool wellFormed = true;
    for (qsizetype i = 0; i < encoded.size(); ++i) {
        if (encoded[i] != '%')
            continue;
        // The first test catches a percent sign among the last two bytes: in "a%2" it stands at 1,
        // and 1 + 2 reaches the size 3. The casts matter because isxdigit() is undefined for
        // negative values, which bytes of non-ASCII letters can be in a signed char.
        if (i + 2 >= encoded.size() || !isxdigit(uchar(encoded[i + 1]))
            || !isxdigit(uchar(encoded[i + 2]))) {
            wellFormed = false;
            break;
        }
    }
    if (wellFormed) {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        // The conversion to QString does the decoding, so hasError() has to be asked after it.
        // "%FF" passes the digit check but is not UTF-8 and fails here.
        const QString decoded = decoder.decode(QByteArray::fromPercentEncoding(encoded));
        if (!decoder.hasError())
            return decoded;
    }
    return L("Video");
}

bool VideoStreamsView::isRunning() const
{
    return m_appState.currentStateName() == QLatin1String("Running");
}

QWidget* VideoStreamsView::row(int position) const
{
    return position >= 0 && position < m_rows.size() ? m_rows[position] : nullptr;
}

void VideoStreamsView::selectFile(int position)
{
    // The model's setter loads the entry as well: a click loads it twice.
    m_appState.setSelectedFile(position);
    m_appState.loadSelectedFile();
}

// Removes one entry and repairs the selection if it now points past the end. A position outside
// the list changes nothing.
void VideoStreamsView::deleteFile(int position)
{
    // Edits a copy, so that the model learns of the change through setInputFiles() and can
    // announce it.
    QList<InputFilePtr> files = m_appState.inputFiles();
    if (position < 0 || position >= files.size())
        return;
    files.removeAt(position);
    m_appState.setInputFiles(files);
    const std::optional<int> selected = m_appState.selectedFile();
    // An index still inside the list is kept, so after deleting the selected entry 1 of 4 the
    // entry that follows takes its place.
    if (!selected || *selected < files.size())
        return;
    // With 3 entries, deleting the selected last one (2) leaves 2, and the selection moves to 1.
    // An empty list has no selection.
    m_appState.setSelectedFile(files.isEmpty() ? std::nullopt
                                               : std::optional<int>(int(files.size()) - 1));
    m_appState.loadSelectedFile();
}

void VideoStreamsView::deleteFiles(QList<int> positions)
{
    // Deleting from the highest position down keeps the remaining positions valid. Duplicates are
    // dropped, because {2, 2} would otherwise delete entry 2 and then the one that moved into its
    // place.
    std::sort(positions.begin(), positions.end(), std::greater<int>());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    for (const int position : positions)
        deleteFile(position);
}

// Builds the context menu for one position and gives it to `parent`; the caller shows it and
// decides when it is freed.
QMenu* VideoStreamsView::rowMenu(int position, QWidget* parent)
{
    auto* menu = new QMenu(parent);
    QAction* remove = menu->addAction(
        SymbolPainter::icon(QStringLiteral("trash"), palette().color(QPalette::WindowText)),
        L("Delete"));
    remove->setObjectName(QStringLiteral("deleteAction"));
    connect(remove, &QAction::triggered, this, [this, position] { deleteFile(position); });
    return menu;
}

void VideoStreamsView::insertRows(int first, int last)
{
    for (int i = first; i <= last; ++i) {
        auto* row = new SourceRow(m_rowsBox);
        m_rows.insert(i, row);
        m_rowsLayout->insertWidget(i, row);
        // Holds the row and not its index: rows inserted or removed above would make a stored
        // index point to another entry, so it is looked up at the click.
        row->clicked = [this, row] {
            if (!isRunning())
                selectFile(int(m_rows.indexOf(row)));
        };
        row->menuRequested = [this, row](const QPoint& at) {
            if (isRunning())
                return;
            QMenu* menu = rowMenu(int(m_rows.indexOf(row)), this);
            // popup() returns at once, so the menu has to free itself when it closes.
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->popup(at);
        };
    }
    // The new rows are blank until this fills them with their entries.
    refreshRows(first, last);
}

void VideoStreamsView::removeRows(int first, int last)
{
    // Goes from the end so that the indexes still to come do not shift. For an empty list
    // rebuildRows() passes -1 as last, and the loop does not run. Deleting a widget also takes it
    // out of the layout.
    for (int i = last; i >= first && i < m_rows.size(); --i)
        delete m_rows.takeAt(i);
}

void VideoStreamsView::refreshRows(int first, int last)
{
    const QList<InputFilePtr>& files = m_appState.inputFiles();
    const int selected = m_listModel->selectedRow();
    const bool light = colorSchemeOf(this) == ColorScheme::light;
    // Bounded by both lists, so a row without an entry, or an entry without a row, is skipped.
    for (int i = std::max(first, 0); i <= last && i < m_rows.size() && i < files.size(); ++i)
        m_rows[i]->setEntry(*files[i], i == selected, light);
}

void VideoStreamsView::rebuildRows()
{
    removeRows(0, int(m_rows.size()) - 1);
    if (m_listModel->rowCount() > 0)
        insertRows(0, m_listModel->rowCount() - 1);
}

// Rebuilds just the rows whose look differs: in an unchanged colour scheme, moving the selection
// from 2 to 5 touches those two.
void VideoStreamsView::restyleRows()
{
    const int selected = m_listModel->selectedRow();
    const bool light = colorSchemeOf(this) == ColorScheme::light;
    const QList<InputFilePtr>& files = m_appState.inputFiles();
    for (int i = 0; i < m_rows.size() && i < files.size(); ++i) {
        const bool isSelected = i == selected;
        if (m_rows[i]->isSelected() != isSelected || m_rows[i]->isLight() != light)
            m_rows[i]->setEntry(*files[i], isSelected, light);
    }
}

void VideoStreamsView::followState()
{
    const bool running = isRunning();
    m_rowsBox->setEnabled(!running);
    if (running) {
        auto* effect = new QGraphicsOpacityEffect(m_rowsBox);
        effect->setOpacity(0.5);
        // The widget owns its effect and deletes the previous one, so entering the running state
        // again does not pile them up, and nullptr below restores full strength.
        m_rowsBox->setGraphicsEffect(effect);
    } else {
        m_rowsBox->setGraphicsEffect(nullptr);
    }
}

void VideoStreamsView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The labels hold copies of the palette's colours, so a change of palette reaches them only by
    // filling the rows again.
    if (event->type() == QEvent::PaletteChange)
        refreshRows(0, int(m_rows.size()) - 1);
}

void VideoStreamsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    installKeyFilter();
}

void VideoStreamsView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    removeKeyFilter();
}

void VideoStreamsView::installKeyFilter()
{
    removeKeyFilter();
    // Filtering on the application lets the list react without having the keyboard focus.
    // showEvent() and hideEvent() pair the calls, and the flag makes a second removal harmless.
    qApp->installEventFilter(this);
    m_keyFilterInstalled = true;
}

void VideoStreamsView::removeKeyFilter()
{
    if (!m_keyFilterInstalled)
        return;
    qApp->removeEventFilter(this);
    m_keyFilterInstalled = false;
}

namespace {

// Typing goes to text fields and spin boxes, never to the list.
bool isTextResponder(const QWidget* widget)
{
    if (!widget)
        return false;
    if (qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QTextEdit*>(widget)
        || qobject_cast<const QPlainTextEdit*>(widget)
        || qobject_cast<const QAbstractSpinBox*>(widget))
        return true;
    // Class names are compared as well, to recognise text inputs that do not derive from the Qt
    // classes above.
    const QString className = QString::fromLatin1(widget->metaObject()->className());
    return className.contains(QLatin1String("TextField"))
           || className.contains(QLatin1String("TextEdit"));
}

} // namespace

bool VideoStreamsView::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    // An open popup (a combo box's list, a menu) or a modal alert has the
    // keys: acting here would change the list behind the user's back.
    if (isRunning() || QApplication::activePopupWidget() || QApplication::activeModalWidget()
        || isTextResponder(QApplication::focusWidget()))
        return false;
    // True stops the event, so the focused widget does not get the key too; false lets it travel
    // on as usual.
    return handleKey(static_cast<QKeyEvent*>(event)->key());
}

// Carries out the list's keys and returns whether the key was used up. An arrow at the end of the
// list returns false and stays available to others.
bool VideoStreamsView::handleKey(int key)
{
    const std::optional<int> selected = m_appState.selectedFile();
    const int count = int(m_appState.inputFiles().size());
    switch (key) {
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
        if (selected)
            deleteFile(*selected);
        // Counts as handled even with nothing selected, so a delete key does not reach other
        // widgets.
        return true;
    case Qt::Key_Down:
        // With 3 entries, 1 moves to 2, but at 2 the test 2 < 2 fails. An empty optional fails
        // first, so arrows do not create a selection.
        if (selected && *selected < count - 1) {
            m_appState.setSelectedFile(*selected + 1);
            m_appState.loadSelectedFile();
            return true;
        }
        return false;
    case Qt::Key_Up:
        if (selected && *selected >= 1) {
            m_appState.setSelectedFile(*selected - 1);
            m_appState.loadSelectedFile();
            return true;
        }
        return false;
    default:
        return false;
    }
}

} // namespace veltrine
