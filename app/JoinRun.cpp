#include "app/JoinRun.h"

#include "app/AppInfo.h"
#include "app/ErrorReport.h"
#include "common/FileHelpers.h"
#include "common/ProgressDisplay.h"
#include "join/Engine.h"
#include "join/JoinJob.h"
#include "join/JoinPlan.h"
#include "join/OutputFolder.h"
#include "joinlist/JoinList.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "platform/SystemPaths.h"
#include "platform/TerminationSignals.h"

#include <QCoreApplication>
#include <QDir>
#include <QScopeGuard>

JoinRun::JoinRun(JoinList& list, ProgressDisplay& bar, JoinWindow& window, ErrorReport& report,
                 Platform platform, QWidget* owner)
    : list_(list), bar_(bar), window_(window), report_(report), platform_(platform), owner_(owner) {
}

void JoinRun::Message(const QString& text) {
    platform_.dialogs.message(owner_, ApplicationTitle(), text, Dialogs::Icon::None,
                              Dialogs::Buttons::Ok);
}

void JoinRun::Warn(const QString& text) {
    platform_.dialogs.message(owner_, ApplicationTitle(), text, Dialogs::Icon::Warning,
                              Dialogs::Buttons::Ok);
}

bool JoinRun::Ask(const QString& question) {
    return platform_.dialogs.message(owner_, ApplicationTitle(), question, Dialogs::Icon::None,
                                     Dialogs::Buttons::YesNo) == Dialogs::Answer::Yes;
}

void JoinRun::Abort() {
    aborted_ = true;
    if (job_ != nullptr) {
        job_->Cancel();
    }
}

bool JoinRun::InputsAreThere() {
    const int n = list_.Count();
    if (n == 0) {
        Message(QStringLiteral("No files added."));
        return false;
    }
    if (n == 1) {
        Message(QStringLiteral("Must be at least 2 files to join."));
        return false;
    }
    if (FolderExists(window_.OutputFolder()) != true) {
        Message(QStringLiteral("Folder does not exist. Please select another folder."));
        return false;
    }
    return true;
}

namespace {

// What the window says when the join is refused as a whole.
QString RefusalText(const JoinOutcome& refused) {
    if (!refused.outputIsInput.isEmpty()) {
        return QStringLiteral("%1 is one of the files in the list, and the joined file would "
                              "replace it. Please choose another output folder.")
            .arg(refused.outputIsInput);
    }
    return refused.reason;
}

} // namespace

bool JoinRun::PrepareJob(JoinJob& job, GuardedOperation& op) {
    // The folder is the run's from here to its last box: another join there waits for it.
    std::optional<JoinOutcome> refused = job.ClaimOutputFolder();
    if (refused) {
        window_.ShowBusy(false);
        Warn(RefusalText(*refused));
        return false;
    }
    // Every input is read before anything is touched.
    if (!op.Step(100, [&] { refused = job.Prepare(); })) {
        return false;
    }
    if (refused && !refused->refused.isEmpty()) {
        // Files that are not audio (a folder's cover and notes, say) can be left out.
        window_.ShowBusy(false);
        const qsizetype rest = job.Inputs().size() - refused->refused.size();
        if (rest < 2) {
            Warn(BadEntriesMessage(refused->refused));
            return false;
        }
        if (!Ask(LeaveOutQuestion(refused->refused, rest))) {
            return false;
        }
        window_.ShowBusy(true);
        job.LeaveOut(refused->refused);
        if (!op.Step(102, [&] { refused = job.Prepare(); })) {
            return false;
        }
    }
    if (refused) {
        window_.ShowBusy(false);
        if (!refused->refused.isEmpty()) {
            Warn(BadEntriesMessage(refused->refused)); // changed since they were first read
        } else if (!RefusalText(*refused).isEmpty()) {
            Warn(RefusalText(*refused));
        }
        return false; // a declined re-encode needs no more words
    }
    return true;
}

void JoinRun::ShowEntries(const QStringList& inputs, GuardedOperation& op) {
    const qsizetype m = inputs.size();
    for (qsizetype i = 0; i < m && !aborted_; ++i) {
        op.Step(108, [&] {
            bar_.SetValue(static_cast<double>(i + 1) / static_cast<double>(m) * 100.0);
        });
        op.Step(110, [&] {
            bar_.SetCaption(QStringLiteral("Processing: ") +
                            FileNamePart(QString(inputs.at(i)).remove(QLatin1Char('\''))));
        });
        QCoreApplication::processEvents();
        platform_.clock.pause(1.0);
    }
}

void JoinRun::Present(const JoinOutcome& outcome, GuardedOperation& op) {
    if (aborted_ || outcome.kind == JoinOutcome::Kind::Cancelled) {
        return;
    }
    if (outcome.kind == JoinOutcome::Kind::Refused) { // the output became one of the inputs
        Warn(RefusalText(outcome));
        return;
    }
    op.Step(118, [&] {
        bar_.SetValue(0);
        bar_.SetCaption(QStringLiteral("Progress Bar"));
    });
    if (outcome.IsDone()) {
        Message(QStringLiteral("Done."));
        return;
    }
    QString text = QStringLiteral("The files could not be joined; an earlier joined.ogg is left "
                                  "as it was.\r\r") +
                   outcome.reason;
    if (!outcome.engineLog.isEmpty()) {
        text += QStringLiteral("\r\rffmpeg said:\r") + outcome.engineLog;
    }
    Warn(text);
}

void JoinRun::Run() {
    if (running_) {
        return;
    }
    running_ = true;
    aborted_ = false;
    stoppedRun_.reset();
    window_.ShowJoining(true);
    const auto finally = qScopeGuard([this] {
        job_ = nullptr;
        running_ = false;
        window_.ShowJoining(false);
    });
    GuardedOperation op(report_, FormLocation(QStringLiteral("PushButton2_Click")));
    if (!InputsAreThere()) {
        return;
    }

    window_.ShowBusy(true);
    // The list as it is now is what gets joined: the files read are the files joined. Files
    // that join as they are need no engine; re-encoding needs ffmpeg. The output folder as
    // typed is taken from where the program runs.
    JoinJob job(platform_.processes,
                {list_.Texts(),
                 QDir::current().absoluteFilePath(JoinedOutputPath(window_.OutputFolder())),
                 FindEngine()});
    job_ = &job;
    // A signal's flag is seen even where the event loop does not run.
    job.StopWhen([] { return TerminationSignals::Received() != 0; });
    QObject::connect(&job, &JoinJob::consentNeeded, [&](const QString& question) {
        window_.ShowBusy(false);
        const bool yes = Ask(question);
        window_.ShowBusy(true);
        job.GiveConsent(yes);
    });
    QObject::connect(&job, &JoinJob::progress, [&](double fraction, const QString& caption) {
        op.Step(116, [&] {
            bar_.SetValue(fraction * 100.0);
            bar_.SetCaption(caption);
        });
    });
    if (!PrepareJob(job, op)) {
        window_.ShowBusy(false);
        return;
    }
    ShowEntries(job.Inputs(), op);
    JoinOutcome outcome = JoinOutcome::Cancelled();
    if (!aborted_) {
        op.Step(114, [&] { outcome = job.Run(bar_.Caption(), bar_.Value()); });
    }
    if (aborted_) {
        stoppedRun_ = outcome.kind;
        stoppedOutput_ = job.Output();
    }
    window_.ShowBusy(false);
    Present(outcome, op);
}
