#include "platform/Settings.h"
#include "platform/NumberText.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QStandardPaths>
#include <cmath>

namespace vellandor {

SettingsStore::SettingsStore(const QString &filePath)
    : m_settings(std::make_unique<QSettings>(filePath, QSettings::IniFormat))
{
}

SettingsStore::~SettingsStore() = default;

std::shared_ptr<SettingsStore> SettingsStore::standard()
{
    static std::shared_ptr<SettingsStore> store = [] {
        QString dir = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
        if (dir.isEmpty())
            dir = QDir::homePath() + QStringLiteral("/.config/vellandor");
        QDir().mkpath(dir);
        return std::make_shared<SettingsStore>(dir + QStringLiteral("/settings.ini"));
    }();
    return store;
}

// Stored form: "<tag>:<payload>". Qt's INI writer loses the difference between a bool, a number
// and a text, so the tag carries it.
std::optional<QString> SettingsStore::tagged(const QString &key, const QString &tag) const
{
    const QVariant raw = m_settings->value(key);
    if (!raw.isValid() || raw.typeId() != QMetaType::QString)
        return std::nullopt;
    const QString text = raw.toString();
    const QString prefix = tag + QLatin1Char(':');
    if (!text.startsWith(prefix))
        return std::nullopt;
    return text.mid(prefix.size());
}

void SettingsStore::write(const QString &key, const QString &tag, const QString &payload)
{
    m_settings->setValue(key, tag + QLatin1Char(':') + payload);
}

std::optional<bool> SettingsStore::boolValue(const QString &key) const
{
    auto t = tagged(key, QStringLiteral("bool"));
    if (!t)
        return std::nullopt;
    if (*t == QLatin1String("true"))
        return true;
    if (*t == QLatin1String("false"))
        return false;
    return std::nullopt;
}

std::optional<qint64> SettingsStore::intValue(const QString &key) const
{
    auto t = tagged(key, QStringLiteral("int"));
    if (!t)
        return std::nullopt;
    bool ok = false;
    qint64 v = t->toLongLong(&ok);
    return ok ? std::optional<qint64>(v) : std::nullopt;
}

std::optional<double> SettingsStore::doubleValue(const QString &key) const
{
    auto t = tagged(key, QStringLiteral("double"));
    if (!t)
        return std::nullopt;
    auto v = parseNumber(*t);
    if (!v || !std::isfinite(*v))
        return std::nullopt;
    return v;
}

std::optional<QString> SettingsStore::stringValue(const QString &key) const
{
    return tagged(key, QStringLiteral("string"));
}

std::optional<QStringList> SettingsStore::stringListValue(const QString &key) const
{
    auto t = tagged(key, QStringLiteral("list"));
    if (!t)
        return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(t->toUtf8());
    if (!doc.isArray())
        return std::nullopt;
    QStringList out;
    for (const auto &v : doc.array()) {
        if (!v.isString())
            return std::nullopt;
        out << v.toString();
    }
    return out;
}

void SettingsStore::setBool(const QString &key, bool value)
{
    write(key, QStringLiteral("bool"), value ? QStringLiteral("true") : QStringLiteral("false"));
}

void SettingsStore::setInt(const QString &key, qint64 value)
{
    write(key, QStringLiteral("int"), QString::number(value));
}

void SettingsStore::setDouble(const QString &key, double value)
{
    write(key, QStringLiteral("double"), shortestText(value));
}

void SettingsStore::setString(const QString &key, const QString &value)
{
    write(key, QStringLiteral("string"), value);
}

void SettingsStore::setStringList(const QString &key, const QStringList &value)
{
    write(key, QStringLiteral("list"),
          QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(value)).toJson(QJsonDocument::Compact)));
}

void SettingsStore::remove(const QString &key) { m_settings->remove(key); }
bool SettingsStore::contains(const QString &key) const { return m_settings->contains(key); }
void SettingsStore::sync() { m_settings->sync(); }

} // namespace vellandor
