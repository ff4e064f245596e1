#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

#include <optional>

class QLabel;
class QMenu;
class QScrollArea;
class QVBoxLayout;

namespace veltrine {

class AppState;
class InputFile;
class InputListModel;
class SourceRow;

// The left column of the bottom panel: the input entries ("Sources"), one
// rounded row each, blue when accepted and red when not, strong when
// selected. A click selects; Up, Down, Backspace and Delete work through an
// application-wide key filter that lives while the list is shown. The rows
// follow the input list model's row signals: an entry added, removed or
// changed touches its own row only.
class VideoStreamsView : public QWidget {
    Q_OBJECT
public:
    explicit VideoStreamsView(AppState& appState, QWidget* parent = nullptr);
    ~VideoStreamsView() override;

    // The row's title: the probed title, else the file name without its
    // percent-encoding, else "Video" when that is not valid UTF-8.
    static QString rowTitle(const InputFile& entry);

    void selectFile(int position);
    void deleteFile(int position);
    // The list's delete command: highest position first.
    void deleteFiles(QList<int> positions);
    // The row's right-click menu: "Delete".
    QMenu* rowMenu(int position, QWidget* parent);

    bool isRunning() const;
    bool isKeyFilterInstalled() const { return m_keyFilterInstalled; }
    QLabel* header() const { return m_header; }
    int rowCount() const { return int(m_rows.size()); }
    QWidget* row(int position) const;

    // The application-wide key filter: true when the key was consumed.
    bool eventFilter(QObject* watched, QEvent* event) override;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void installKeyFilter();
    void removeKeyFilter();
    // True when the key was handled (consumed).
    bool handleKey(int key);
    void insertRows(int first, int last);
    void removeRows(int first, int last);
    void refreshRows(int first, int last);
    void rebuildRows();
    void restyleRows();
    void followState();

    AppState& m_appState;
    InputListModel* m_listModel;
    QLabel* m_header;
    QScrollArea* m_scroll;
    QWidget* m_rowsBox;
    QVBoxLayout* m_rowsLayout;
    QList<SourceRow*> m_rows;
    bool m_keyFilterInstalled = false;
};

} // namespace veltrine
