/*
 * Provides the two stores behind DefaultsStore: one keeps its values in a settings file through
 * QSettings, the other in a hash that ends with the object. Callers get them only through the
 * factory functions at the end, so the concrete classes stay private here. Both return an invalid
 * QVariant for an absent key, which UserDefaults::contains() relies on.
 */
#include "DefaultsStore.h"

#include "AppIdentity.h"

#include <QHash>
#include <QMutex>
#include <QSettings>

namespace veltrine {

namespace {

class SettingsFileStore final : public DefaultsStore {
public:
    SettingsFileStore()
        // The native format on Linux is an INI file named ".conf".
        : m_settings(QSettings::NativeFormat, QSettings::UserScope,
                     QString::fromLatin1(identity::organizationName),
                     QString::fromLatin1(identity::applicationName))
    {}
    explicit SettingsFileStore(const QString& path) : m_settings(path, QSettings::IniFormat) {}

    QVariant value(const QString& key) const override { return m_settings.value(key); }
    void setValue(const QString& key, const QVariant& value) override
    {
        m_settings.setValue(key, value);
        // Writes the change out at once instead of leaving it to QSettings' delayed save, so
        // another store opened on the same file sees it.
        m_settings.sync();
    }
    void remove(const QString& key) override
    {
        m_settings.remove(key);
        m_settings.sync();
    }

private:
    // QSettings is reentrant and documented safe to share across threads.
    mutable QSettings m_settings;
};

class MemoryStore final : public DefaultsStore {
public:
    QVariant value(const QString& key) const override
    {
        QMutexLocker lock(&m_mutex);
        // QHash returns a default-constructed QVariant for a missing key, which is the invalid
        // value the interface promises.
        return m_values.value(key);
    }
    void setValue(const QString& key, const QVariant& value) override
    {
        QMutexLocker lock(&m_mutex);
        m_values.insert(key, value);
    }
    void remove(const QString& key) override
    {
        QMutexLocker lock(&m_mutex);
        m_values.remove(key);
    }

private:
    // Mutable because value() is const but must still lock against writers on other threads.
    mutable QMutex m_mutex;
    QHash<QString, QVariant> m_values;
};

} // namespace

std::unique_ptr<DefaultsStore> makeSettingsFileStore()
{
    return std::make_unique<SettingsFileStore>();
}

std::unique_ptr<DefaultsStore> makeSettingsFileStore(const QString& iniPath)
{
    return std::make_unique<SettingsFileStore>(iniPath);
}

std::unique_ptr<DefaultsStore> makeMemoryStore() { return std::make_unique<MemoryStore>(); }

} // namespace veltrine
