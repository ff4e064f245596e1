#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace veltrine {

// What the toolbar reads of the disc monitor: the mounted volumes that hold a
// Blu-ray folder (their root folders), the first of them, and whether MakeMKV
// is installed; discsChanged() after every change of the list.
class DiscMonitorAccess : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual QStringList discs() const = 0;
    virtual bool isMakeMKVInstalled() const = 0;
    std::optional<QString> firstDisc() const
    {
        const QStringList all = discs();
        return all.isEmpty() ? std::nullopt : std::optional<QString>(all.front());
    }

signals:
    void discsChanged();
};

} // namespace veltrine
