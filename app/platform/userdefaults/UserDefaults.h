#pragma once

#include "DefaultsStore.h"

#include <QObject>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <optional>

namespace veltrine {

// The user defaults: the application's persistent domain, overlaid by an
// argument domain parsed once from the command line ("-Key value" pairs).
// Arguments override reads for the life of the process and are never stored.
// Reads and writes may come from any thread; `changed` is emitted on the
// thread that wrote.
class UserDefaults : public QObject {
    Q_OBJECT
public:
    explicit UserDefaults(std::unique_ptr<DefaultsStore> store, QObject* parent = nullptr);

    // The process-wide instance. Created on first use over the settings file
    // unless one was installed before.
    static UserDefaults& standard();
    // Installs the process-wide instance (start-up or tests); takes ownership.
    static void setStandard(std::unique_ptr<UserDefaults> defaults);

    // Parses "-Key value" pairs: YES/NO/true/false/1/0 become Booleans, a
    // parenthesised comma list "(a, b)" a list of texts, anything else a text.
    // Words that are not part of such a pair are returned, in order.
    QStringList setArguments(const QStringList& arguments);
    bool argumentDomainContains(const QString& key) const;

    // Argument domain first, then the persistent domain; invalid when absent.
    QVariant value(const QString& key) const;
    bool contains(const QString& key) const { return value(key).isValid(); }
    // The persistent domain alone.
    QVariant persistentValue(const QString& key) const;

    void setValue(const QString& key, const QVariant& value);
    void remove(const QString& key);

    // Typed readers; std::nullopt when absent or of an unusable type.
    std::optional<QString> string(const QString& key) const;
    std::optional<bool> boolean(const QString& key) const;
    std::optional<qint64> integer(const QString& key) const;
    std::optional<QByteArray> data(const QString& key) const;
    std::optional<QStringList> stringList(const QString& key) const;

    // Boolean with the usual defaults semantics: absent or unreadable is false.
    bool boolValue(const QString& key) const { return boolean(key).value_or(false); }

signals:
    void changed(const QString& key);

private:
    std::unique_ptr<DefaultsStore> m_store;
    QVariantHash m_arguments;
};

} // namespace veltrine
