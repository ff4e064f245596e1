#pragma once

#include <QString>
#include <QVariant>

#include <memory>

namespace veltrine {

// The persistent domain of the user defaults: one flat key → value store.
class DefaultsStore {
public:
    virtual ~DefaultsStore() = default;
    virtual QVariant value(const QString& key) const = 0; // invalid when absent
    virtual void setValue(const QString& key, const QVariant& value) = 0;
    virtual void remove(const QString& key) = 0;
};

// The application's settings file: INI under the XDG config folder
// ($XDG_CONFIG_HOME/Veltrine/Veltrine.conf, INI), or an explicit file.
std::unique_ptr<DefaultsStore> makeSettingsFileStore();
std::unique_ptr<DefaultsStore> makeSettingsFileStore(const QString& iniPath);

// In-memory store for tests.
std::unique_ptr<DefaultsStore> makeMemoryStore();

} // namespace veltrine
