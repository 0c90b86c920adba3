/*
 * Forwards reads and writes to the settings facility under the fixed application and section; a
 * key never stored yields the caller's default.
 */
#include "settings/SettingsStore.h"

#include "platform/SettingsFacility.h"

QString SettingsStore::ReadSetting(const QString& key, const QString& defaultValue) const {
    return facility_.read(kSettingsApplication, kSettingsSection, key).value_or(defaultValue);
}

void SettingsStore::WriteSetting(const QString& key, const QString& value) {
    facility_.write(kSettingsApplication, kSettingsSection, key, value);
}
