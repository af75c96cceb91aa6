#pragma once
// The user settings store. Values keep their type: each is written with a type tag, and a value
// read back as another type than the one asked for reads as absent, like a missing key.

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class QSettings;

namespace vellandor {

class SettingsStore {
public:
    // A store backed by an INI file at `filePath`.
    explicit SettingsStore(const QString &filePath);
    ~SettingsStore();
    SettingsStore(const SettingsStore &) = delete;
    SettingsStore &operator=(const SettingsStore &) = delete;

    // The user's standard store (its file under the user's configuration folder).
    static std::shared_ptr<SettingsStore> standard();

    std::optional<bool> boolValue(const QString &key) const;
    std::optional<qint64> intValue(const QString &key) const;
    std::optional<double> doubleValue(const QString &key) const; // non-finite reads as absent
    std::optional<QString> stringValue(const QString &key) const;
    std::optional<QStringList> stringListValue(const QString &key) const;

    void setBool(const QString &key, bool value);
    void setInt(const QString &key, qint64 value);
    void setDouble(const QString &key, double value);
    void setString(const QString &key, const QString &value);
    void setStringList(const QString &key, const QStringList &value);
    void remove(const QString &key);
    bool contains(const QString &key) const;
    void sync();

private:
    std::optional<QString> tagged(const QString &key, const QString &tag) const;
    void write(const QString &key, const QString &tag, const QString &payload);
    std::unique_ptr<QSettings> m_settings;
};

using SettingsPtr = std::shared_ptr<SettingsStore>;

} // namespace vellandor
