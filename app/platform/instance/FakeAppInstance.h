#pragma once

#include "AppInstance.h"

#include <QList>

#include <memory>

namespace veltrine {

// Launches within one test: the fakes that share a Name stand for one user's
// launches. The first to claim holds the name until it is destroyed; a later
// claim hands its paths to the holder's receiver at once.
class FakeAppInstance final : public AppInstance {
public:
    struct Name {
        FakeAppInstance* holder = nullptr;
    };

    explicit FakeAppInstance(std::shared_ptr<Name> name) : m_name(std::move(name)) {}
    ~FakeAppInstance() override;

    Claim claim(const QStringList& paths) override;
    QString errorText() const override { return QString(); }
    void setReceiver(Receiver receiver) override;

private:
    std::shared_ptr<Name> m_name;
    Receiver m_receiver;
    QList<QStringList> m_waiting;
};

} // namespace veltrine
