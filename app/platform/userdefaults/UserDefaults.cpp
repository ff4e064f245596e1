/*
 * Answers settings reads from two layers: values parsed from the command line, then the persistent
 * store. The typed readers all go through value(), so an argument hides the stored value for each
 * of them, while setValue() and remove() touch the store alone. Arguments are turned into
 * Booleans, lists or text when parsed, and the readers convert further, since the settings file
 * may not return the type that was written.
 */
#include "UserDefaults.h"

#include "NumberText.h"

#include <QMutex>
#include <QMutexLocker>

namespace veltrine {

namespace {

QMutex g_standardMutex;
UserDefaults* g_standard = nullptr; // never deleted: late readers at quit stay safe

// Comparison is case-sensitive, so "yes" stays text. Because "1" and "0" become Booleans, string()
// gives nullopt for them, while integer() still gives 1 and 0.
QVariant parseArgumentValue(const QString& text)
{
    if (text == u"YES" || text == u"true")
        return true;
    if (text == u"NO" || text == u"false")
        return false;
    if (text == u"1")
        return true;
    if (text == u"0")
        return false;
    // "(/x.mkv, /y z.mkv)" gives "/x.mkv" and "/y z.mkv": items are split at commas and trimmed,
    // and inner spaces survive. An item cannot contain a comma itself.
    if (text.size() >= 2 && text.front() == u'(' && text.back() == u')') {
        QStringList items;
        const QString inner = text.mid(1, text.size() - 2).trimmed();
        // Splitting an empty text would give one empty item, so "()" needs this check to become an
        // empty list.
        if (!inner.isEmpty()) {
            for (const QString& piece : inner.split(u','))
                items << piece.trimmed();
        }
        return items;
    }
    return text;
}

} // namespace

UserDefaults::UserDefaults(std::unique_ptr<DefaultsStore> store, QObject* parent)
    : QObject(parent)
    , m_store(std::move(store))
{}

UserDefaults& UserDefaults::standard()
{
    // The lock keeps two first callers from creating two instances. The reference stays valid
    // after unlocking because no instance is ever deleted.
    QMutexLocker lock(&g_standardMutex);
    if (!g_standard)
        g_standard = new UserDefaults(makeSettingsFileStore());
    return *g_standard;
}

void UserDefaults::setStandard(std::unique_ptr<UserDefaults> defaults)
{
    QMutexLocker lock(&g_standardMutex);
    // The previous instance may still be referenced by long-lived objects;
    // it is leaked on purpose.
    g_standard = defaults.release();
}

QStringList UserDefaults::setArguments(const QStringList& arguments)
{
    QStringList rest;
    // A further call replaces the earlier arguments instead of adding to them.
    m_arguments.clear();
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& word = arguments[i];
        // A lone "-", a word starting with "--" and a dashed last word without a value are all
        // passed through. The value itself is not examined, so "-a -b" stores "-b" under "a". If a
        // key occurs twice, the later value wins.
        if (word.size() > 1 && word.front() == u'-' && word[1] != u'-' && i + 1 < arguments.size()) {
            m_arguments.insert(word.mid(1), parseArgumentValue(arguments[i + 1]));
            ++i;
            continue;
        }
        rest << word;
    }
    return rest;
}

bool UserDefaults::argumentDomainContains(const QString& key) const
{
    return m_arguments.contains(key);
}

QVariant UserDefaults::value(const QString& key) const
{
    const auto it = m_arguments.constFind(key);
    if (it != m_arguments.constEnd())
        return *it;
    return m_store->value(key);
}

QVariant UserDefaults::persistentValue(const QString& key) const { return m_store->value(key); }

void UserDefaults::setValue(const QString& key, const QVariant& value)
{
    m_store->setValue(key, value);
    // Emitted after the store is updated, and also when the value is the same as before. While an
    // argument covers the key, a slot that calls value() still gets the argument, not the new
    // value.
    emit changed(key);
}

void UserDefaults::remove(const QString& key)
{
    m_store->remove(key);
    // Emitted even if the key was absent.
    emit changed(key);
}

std::optional<QString> UserDefaults::string(const QString& key) const
{
    const QVariant v = value(key);
    // There is no conversion from numbers or Booleans: only text, or a list holding exactly one
    // text, counts as a string.
    if (v.typeId() == QMetaType::QString)
        return v.toString();
    // The settings file keeps no types: a one-element list reads back as text
    // and a text as a one-element list.
    if (v.typeId() == QMetaType::QStringList && v.toStringList().size() == 1)
        return v.toStringList().front();
    return std::nullopt;
}

std::optional<bool> UserDefaults::boolean(const QString& key) const
{
    const QVariant v = value(key);
    switch (v.typeId()) {
    case QMetaType::Bool:
        return v.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return v.toLongLong() != 0;
    case QMetaType::QString: {
        // A value read from the file is text, so the words accepted for arguments are accepted
        // here too. Other text such as "maybe" is nullopt, which boolValue() turns into false.
        const QString text = v.toString();
        if (text == u"true" || text == u"YES" || text == u"1")
            return true;
        if (text == u"false" || text == u"NO" || text == u"0")
            return false;
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

std::optional<qint64> UserDefaults::integer(const QString& key) const
{
    const QVariant v = value(key);
    switch (v.typeId()) {
    case QMetaType::Bool:
        // Needed for arguments: "-Key 1" was parsed as true and must still read as the number 1.
        return v.toBool() ? 1 : 0;
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
        return v.toLongLong();
    case QMetaType::QString:
        // The whole text must be a number in range, so "20x" gives nullopt rather than 20.
        return readInteger(v.toString());
    default:
        return std::nullopt;
    }
}

std::optional<QByteArray> UserDefaults::data(const QString& key) const
{
    const QVariant v = value(key);
    if (v.typeId() == QMetaType::QByteArray)
        return v.toByteArray();
    return std::nullopt;
}

std::optional<QStringList> UserDefaults::stringList(const QString& key) const
{
    const QVariant v = value(key);
    if (v.typeId() == QMetaType::QStringList)
        return v.toStringList();
    // The text becomes a single item without being split, so commas in it are kept.
    if (v.typeId() == QMetaType::QString)
        return QStringList{v.toString()};
    if (v.typeId() == QMetaType::QVariantList) {
        QStringList out;
        for (const QVariant& item : v.toList()) {
            // One item that is not text rejects the whole list, so callers never get a shortened
            // one.
            if (item.typeId() != QMetaType::QString)
                return std::nullopt;
            out << item.toString();
        }
        return out;
    }
    return std::nullopt;
}

} // namespace veltrine
