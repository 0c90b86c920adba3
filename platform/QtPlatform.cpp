#include "platform/QtPlatform.h"

#include "common/Failure.h"
#include "common/Pause.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QSettings>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <chrono>

namespace {

// Message texts use CR LF and lone CRs as line breaks; a Qt label wants LF.
QString forDisplay(QString text) {
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

} // namespace

Dialogs::Answer QtDialogs::message(QWidget* owner, const QString& title, const QString& text,
                                   Icon icon, Buttons buttons) {
    QMessageBox box(
        icon == Icon::Warning ? QMessageBox::Warning : QMessageBox::NoIcon, title, forDisplay(text),
        buttons == Buttons::YesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok, owner);
    box.setTextFormat(Qt::PlainText);
    const int result = box.exec();
    if (buttons == Buttons::Ok) {
        return Answer::Ok;
    }
    return result == QMessageBox::Yes ? Answer::Yes : Answer::No;
}

std::optional<QString> QtDialogs::input(QWidget* owner, const QString& title, const QString& prompt,
                                        const QString& initial) {
    bool ok = false;
    QString answer =
        QInputDialog::getText(owner, title, forDisplay(prompt), QLineEdit::Normal, initial, &ok);
    if (!ok) {
        return std::nullopt;
    }
    return answer;
}

std::unique_ptr<QFileDialog> MakeOpenFilesDialog(QWidget* owner, const QString& title,
                                                 const QString& filter) {
    auto dialog = std::make_unique<QFileDialog>(owner, title, QString(), filter);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    // Qt's own dialog, as for folders: a desktop's dialog may match the patterns by letter case
    // and hide A.OGG.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setFilter(dialog->filter() & ~QDir::CaseSensitive);
    return dialog;
}

QStringList QtDialogs::openFiles(QWidget* owner, const QString& title, const QString& filter) {
    const std::unique_ptr<QFileDialog> dialog = MakeOpenFilesDialog(owner, title, filter);
    if (dialog->exec() != QDialog::Accepted) {
        return {};
    }
    return dialog->selectedFiles();
}

QString QtDialogs::pickFolder(QWidget* owner, const QString& prompt, const QString& initial) {
    // Qt's own folder dialog, embedded below the prompt so that the prompt stands inside the
    // dialog rather than in its title.
    QDialog dialog(owner);
    dialog.setWindowTitle(QStringLiteral("Select Folder"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* label = new QLabel(prompt, &dialog);
    layout->addWidget(label);
    auto* browser = new QFileDialog(&dialog);
    browser->setWindowFlags(Qt::Widget);
    browser->setOption(QFileDialog::DontUseNativeDialog);
    browser->setOption(QFileDialog::ShowDirsOnly);
    browser->setFileMode(QFileDialog::Directory);
    if (!initial.isEmpty() && QFileInfo(initial).isDir()) {
        browser->setDirectory(initial);
    }
    layout->addWidget(browser);
    QObject::connect(browser, &QFileDialog::finished, &dialog, &QDialog::done);
    dialog.resize(640, 440);
    if (dialog.exec() != QDialog::Accepted || browser->selectedFiles().isEmpty()) {
        return QString();
    }
    return QDir::cleanPath(browser->selectedFiles().constFirst());
}

std::optional<QString> QtSettingsFacility::read(const QString& application, const QString& section,
                                                const QString& key) {
    QSettings settings(application, section);
    settings.sync(); // pick up writes of other copies of the program
    settings.beginGroup(section);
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
    const QVariant before = settings.value(key);
    settings.setValue(key, value);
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

ClockSeededRandom::ClockSeededRandom()
    : engine_(static_cast<std::mt19937::result_type>(
          std::chrono::system_clock::now().time_since_epoch().count())) {}

int ClockSeededRandom::draw(int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(engine_);
}

bool DesktopUrlOpener::open(const QUrl& url) {
    return QDesktopServices::openUrl(url);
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
    const QString temp = qEnvironmentVariable("TEMP");
    return temp.isEmpty() ? QDir::tempPath() : temp;
}

void EventLoopClock::pause(double seconds) {
    Pause(seconds);
}
