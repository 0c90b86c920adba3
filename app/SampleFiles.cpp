/*
 * Records the sample files in the data folder's Samples folder in the settings as one scrambled
 * "|"-joined text, tells whether that record is stale, and loads the recorded files into the join
 * list. LoadSampleFiles rebuilds a stale record before reading it, hands the recorded paths and
 * the list's texts to IntakeOfSamples and shows that intake, then either says the Samples folder
 * is missing or offers to open it.
 */
#include "app/SampleFiles.h"

#include "app/AppInfo.h"
#include "app/IntakeView.h"
#include "common/FileHelpers.h"
#include "joinlist/FolderWalker.h"
#include "joinlist/JoinList.h"
#include "platform/Dialogs.h"
#include "platform/UrlOpener.h"
#include "settings/SettingsStore.h"

#include <QUrl>

#include <algorithm>

namespace {

// Walks the bytes once, pairing each with the next key byte in a cycle: with a 3-byte key, bytes 0
// to 5 use key bytes 0, 1, 2, 0, 1, 2. An empty key pairs every byte with 0.
template <class Combine>
QByteArray Transform(const QByteArray& bytes, const QByteArray& key, Combine combine) {
    QByteArray out;
    out.reserve(bytes.size());
    qsizetype keyPos = 0;
    for (const char ch : bytes) {
        const int c = static_cast<unsigned char>(ch);
        const int k = key.isEmpty() ? 0 : static_cast<unsigned char>(key.at(keyPos));
        if (!key.isEmpty()) {
            keyPos = (keyPos + 1) % key.size();
        }
        out.append(static_cast<char>(combine(c, k)));
    }
    return out;
}

} // namespace

// A sum from 256 to 510 wraps by subtracting 255 into 1 to 255; 200 + 100 = 300 becomes 45.
// Latin-1 keeps each result byte as one character.
QString ScrambleText(const QString& text, const QString& key) {
    return QString::fromLatin1(Transform(text.toUtf8(), key.toUtf8(), [](int c, int k) {
        const int v = c + k;
        return v > 255 ? v - 255 : v;
    }));
}

// The inverse: a difference below 1 gets 255 added, so 45 - 100 = -55 becomes 200 again.
QString UnscrambleText(const QString& text, const QString& key) {
    return QString::fromUtf8(Transform(text.toLatin1(), key.toUtf8(), [](int c, int k) {
        const int v = c - k;
        return v < 1 ? v + 255 : v;
    }));
}

namespace {

QStringList RecordedPaths(const QString& snapshot) {
    const QString recorded = UnscrambleText(snapshot, kSampleKey);
    // An empty record gives no paths rather than the single empty path that split would give.
    return recorded.isEmpty() ? QStringList() : recorded.split(QLatin1Char('|'));
}

} // namespace

void RecordSampleFiles(SettingsStore& store, const QString& dataFolder) {
    const QString samples = dataFolder + QStringLiteral("/Samples/");
    QStringList paths;
    for (const QString& name : ListFiles(samples, QStringLiteral("*.*"))) {
        paths.append(samples + name);
    }
    store.WriteSetting(SettingKey::SampleFiles,
                       ScrambleText(paths.join(QLatin1Char('|')), kSampleKey));
}

bool SampleRecordIsStale(const QString& snapshot) {
    const QStringList paths = RecordedPaths(snapshot);
    // none_of is true for an empty list, so an empty or unset record is stale; one recorded path
    // that still exists keeps the record.
    return std::none_of(paths.begin(), paths.end(),
                        [](const QString& path) { return !path.isEmpty() && PathExists(path); });
}

void LoadSampleFiles(JoinList& list, SettingsStore& store, Dialogs& dialogs, UrlOpener& urls,
                     const QString& dataFolder, QWidget* owner) {
    QString snapshot = store.ReadSetting(SettingKey::SampleFiles, QString());
    if (SampleRecordIsStale(snapshot)) {
        RecordSampleFiles(store, dataFolder);
        // Read back from the store so the load uses exactly what was written.
        snapshot = store.ReadSetting(SettingKey::SampleFiles, QString());
    }
    // The default showing applies here: no step, no hook, boxes at once, so any intake boxes come
    // before the folder message or the offer.
    ShowIntake(IntakeOfSamples(RecordedPaths(snapshot), list.Texts()), list, dialogs, owner);

    const QString folder = dataFolder + QStringLiteral("/Samples/");
    // Anything but a plain true counts as a missing folder.
    if (FolderExists(folder) != true) {
        dialogs.message(
            owner, ApplicationTitle(),
            QStringLiteral("The sample files are not installed: %1 does not exist.").arg(folder),
            Dialogs::Icon::None, Dialogs::Buttons::Ok);
        return;
    }

    const Dialogs::Answer answer = dialogs.message(
        owner, ApplicationTitle(),
        QStringLiteral("Would you like this software to open the folder where these sample files "
                       "are stored (so that you can view them before working with them)?"),
        Dialogs::Icon::None, Dialogs::Buttons::YesNo);
    if (answer == Dialogs::Answer::Yes) {
        // Nothing to tell the user when no file manager answers: the files are in the list.
        urls.open(QUrl::fromLocalFile(folder));
    }
}
