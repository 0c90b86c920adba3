#pragma once

#include <QString>
#include <optional>

// The per-user key/value store. A key that was never written reads as nullopt; a key
// written with an empty text reads as an empty text. Writes throw Failure when the store
// cannot be written.
class SettingsFacility {
public:
    virtual ~SettingsFacility() = default;
    virtual std::optional<QString> read(const QString& application, const QString& section,
                                        const QString& key) = 0;
    virtual void write(const QString& application, const QString& section, const QString& key,
                       const QString& value) = 0;
};
