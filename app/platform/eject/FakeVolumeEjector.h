#pragma once

#include "VolumeEjector.h"

#include <QObject>
#include <QStringList>

namespace veltrine {

// Records every eject and answers as told, on the next turn of the main
// loop. Nothing is unmounted or opened.
class FakeVolumeEjector final : public QObject, public VolumeEjector {
    Q_OBJECT
public:
    using QObject::QObject;

    void eject(const QString& mountPoint, Done done) override;

    QStringList calls() const { return m_calls; }
    // The answer to every later call (default: success).
    void setAnswer(const Result& answer) { m_answer = answer; }

private:
    QStringList m_calls;
    Result m_answer{true, QString(), 0};
};

} // namespace veltrine
