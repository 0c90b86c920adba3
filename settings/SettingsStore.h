#pragma once

#include <QString>

class SettingsFacility;

// Every key the program keeps, under application "Kestrova", section "Quorvane". The stored
// names stay as they have always been, so that existing settings files keep working.
namespace SettingKey {
inline const QString SampleFiles = QStringLiteral("Snapshot"); // the recorded samples, scrambled
inline const QString OutputFolder = QStringLiteral("Text1");   // where joined.ogg goes
inline const QString OutputFolderPicked = QStringLiteral("LastFolderDot"); // last "..." choice
inline const QString ScanFolder = QStringLiteral("LastFolder");            // last "Add All" folder
inline const QString ScanExtension = QStringLiteral("Extension"); // last "Add All" extension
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
