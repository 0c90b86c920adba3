#pragma once

#include <QString>

class SettingsFacility;

// Every key the program keeps, under application "Kestrova", section "Quorvane".
namespace SettingKey {
inline const QString Snapshot = QStringLiteral("Snapshot");
inline const QString Text1 = QStringLiteral("Text1");
inline const QString LastFolderDot = QStringLiteral("LastFolderDot");
inline const QString LastFolder = QStringLiteral("LastFolder");
inline const QString Extension = QStringLiteral("Extension");
} // namespace SettingKey

inline const QString kSettingsApplication = QStringLiteral("Kestrova");
inline const QString kSettingsSection = QStringLiteral("Quorvane");

// Read with a default (used only when the key was never written) and write. Both go to the
// store at once: no cache, every write synced and checked (a failed write throws Failure).
class SettingsStore {
public:
    explicit SettingsStore(SettingsFacility& facility) : facility_(facility) {}

    QString ReadSetting(const QString& key, const QString& defaultValue) const;
    void WriteSetting(const QString& key, const QString& value);

private:
    SettingsFacility& facility_;
};
