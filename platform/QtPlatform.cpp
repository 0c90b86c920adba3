/*
 * Implements Dialogs and UrlOpener with Qt widgets and desktop services. Each dialog is built, run
 * modally with exec() and read once it closes. Texts shown as message or prompt pass through
 * forDisplay first. A cancelled dialog yields nullopt, an empty list or an empty path, as each
 * interface method promises.
 */
#include "platform/QtPlatform.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QVBoxLayout>

namespace {

// Message texts use CR LF and lone CRs as line breaks; a Qt label wants LF.
QString forDisplay(QString text) {
    // CR LF must be replaced before lone CRs, or "a\r\nb" would turn into "a\n\nb" and show an
    // extra blank line.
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
    // Plain text, so that characters such as < or & in file names show as written instead of being
    // read as rich text.
    box.setTextFormat(Qt::PlainText);
    const int result = box.exec();
    // An Ok box has one answer, so any way of closing it, Escape included, counts as Ok.
    if (buttons == Buttons::Ok) {
        return Answer::Ok;
    }
    // Any close other than Yes, such as Escape or the window's close button, counts as No.
    return result == QMessageBox::Yes ? Answer::Yes : Answer::No;
}

std::optional<QString> QtDialogs::input(QWidget* owner, const QString& title, const QString& prompt,
                                        const QString& initial) {
    bool ok = false;
    QString answer =
        QInputDialog::getText(owner, title, forDisplay(prompt), QLineEdit::Normal, initial, &ok);
    // ok is false only on cancel; confirming an empty box returns an empty text, not nullopt.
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
    // Clearing CaseSensitive from the dialog's QDir filter is what lets a pattern such as *.ogg
    // match A.OGG.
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
    // Qt::Widget turns the file dialog into a child widget laid out inside the outer dialog
    // instead of a window of its own.
    browser->setWindowFlags(Qt::Widget);
    browser->setOption(QFileDialog::DontUseNativeDialog);
    browser->setOption(QFileDialog::ShowDirsOnly);
    browser->setFileMode(QFileDialog::Directory);
    // A missing or non-folder initial path is ignored and the browser opens on its default folder.
    if (!initial.isEmpty() && QFileInfo(initial).isDir()) {
        browser->setDirectory(initial);
    }
    layout->addWidget(browser);
    // When the embedded browser is accepted or cancelled, the outer dialog closes with the same
    // result code, which exec() below returns.
    QObject::connect(browser, &QFileDialog::finished, &dialog, &QDialog::done);
    dialog.resize(640, 440);
    if (dialog.exec() != QDialog::Accepted || browser->selectedFiles().isEmpty()) {
        return QString();
    }
    // cleanPath drops trailing and doubled separators, e.g. "/home/u//Music/" becomes
    // "/home/u/Music".
    return QDir::cleanPath(browser->selectedFiles().constFirst());
}

bool DesktopUrlOpener::open(const QUrl& url) {
    return QDesktopServices::openUrl(url);
}
