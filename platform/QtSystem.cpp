/*
 * Implements the settings store, the random source, the system folders and the timer on Qt Core.
 * Settings calls each build a fresh QSettings and sync it, so they see what other copies of the
 * program wrote.
 */
#include "platform/QtSystem.h"

#include "common/Failure.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>

#include <chrono>

std::optional<QString> QtSettingsFacility::read(const QString& application, const QString& section,
                                                const QString& key) {
    // QSettings(organization, application): the application names the folder and the section names
    // the file; the same section is also used as the group inside it.
    QSettings settings(application, section);
    settings.sync(); // pick up writes of other copies of the program
    settings.beginGroup(section);
    // contains() keeps a key that was never written (nullopt) apart from one written empty ("").
    if (!settings.contains(key)) {
        return std::nullopt;
    }
    return settings.value(key).toString();
}

void QtSettingsFacility::write(const QString& application, const QString& section,
                               const QString& key, const QString& value) {
    QSettings settings(application, section);
    settings.sync();
    settings.beginGroup(section);
    // An invalid QVariant means the key was absent, which decides below between restoring and
    // removing it.
    const QVariant before = settings.value(key);
    settings.setValue(key, value);
    // Forces the write now so that a failure shows up in status() before returning.
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        // Qt keeps unsaved changes in a process-wide cache and would hand them to the next
        // reader as if stored: put the old state back so that reads tell the truth.
        if (before.isValid()) {
            settings.setValue(key, before);
        } else {
            settings.remove(key);
        }
        settings.sync();
        throw Failure(QStringLiteral("The settings file %1 cannot be written.")
                          .arg(QDir::toNativeSeparators(settings.fileName())));
    }
}

// The seed is the system clock's tick count, cut down to the engine's 32-bit seed type.
ClockSeededRandom::ClockSeededRandom()
    : engine_(static_cast<std::mt19937::result_type>(
          std::chrono::system_clock::now().time_since_epoch().count())) {}

int ClockSeededRandom::draw(int low, int high) {
    // Both ends included: draw(1, 6) gives each of 1 to 6 with equal chance.
    return std::uniform_int_distribution<int>(low, high)(engine_);
}

QString QtSystemPaths::programFolder() {
    return QCoreApplication::applicationDirPath();
}

QString QtSystemPaths::desktopFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
}

QString QtSystemPaths::musicFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
}

QString QtSystemPaths::homeFolder() {
    return QDir::homePath();
}

QString QtSystemPaths::tempFolder() {
    // An empty TEMP counts as unset.
    const QString temp = qEnvironmentVariable("TEMP");
    return temp.isEmpty() ? QDir::tempPath() : temp;
}

void EventLoopClock::after(double seconds, QObject* context, std::function<void()> then) {
    // Zero and negative delays become 0 ms; fractions of a millisecond are cut, e.g. 0.0015 s
    // gives 1 ms. PreciseTimer keeps millisecond accuracy, and the timer is dropped once context
    // is destroyed.
    const auto ms = static_cast<int>(seconds > 0 ? seconds * 1000.0 : 0.0);
    QTimer::singleShot(ms, Qt::PreciseTimer, context, std::move(then));
}
