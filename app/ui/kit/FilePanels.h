#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QWidget;

namespace veltrine {

// A request for a file panel.
struct FilePanelRequest {
    enum class Kind { openFiles, chooseFolder };
    Kind kind = Kind::openFiles;
    QString title;
    QString startFolder;
    QStringList nameFilters;   // "Movies (*.mkv *.mp4)"; open panels only
    bool multiple = true;      // open panels: several files at once
    bool takeDiscFolders = false; // open panels: "Open" on a folder holding BDMV takes it
};

// The one road to file panels, so tests can answer them without a screen.
// The panels are Qt's own (not the desktop's), the same everywhere.
class FilePanels {
public:
    using Handler = std::function<QStringList(const FilePanelRequest&)>;

    // Absolute paths chosen, in order; empty when cancelled.
    static QStringList run(const FilePanelRequest& request, QWidget* parent = nullptr);

    // A single folder, or nullopt when cancelled.
    static std::optional<QString> chooseFolder(const QString& title, const QString& startFolder, QWidget* parent = nullptr);

    // Tests: answer every panel with `handler`.
    static void setHandler(Handler handler);
    static void resetHandler();
};

} // namespace veltrine
