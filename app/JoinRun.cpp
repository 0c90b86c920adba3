#include "app/JoinRun.h"

#include "app/AppInfo.h"
#include "app/ErrorReport.h"
#include "app/JoinTexts.h"
#include "app/OutputFolder.h"
#include "app/WaitingBar.h"
#include "common/FileHelpers.h"
#include "common/ProgressDisplay.h"
#include "join/Engine.h"
#include "join/JoinJob.h"
#include "join/JoinPlan.h"
#include "joinlist/JoinList.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "platform/SystemPaths.h"
#include "platform/TerminationSignals.h"

#include <QDir>
#include <QScopeGuard>

JoinRun::JoinRun(JoinList& list, ProgressDisplay& bar, JoinWindow& window, ErrorReport& report,
                 Platform platform, QWidget* owner)
    : list_(list), bar_(bar), window_(window), platform_(platform), owner_(owner),
      op_(std::make_unique<GuardedOperation>(report,
                                             FormLocation(QStringLiteral("PushButton2_Click")))),
      waiting_(std::make_unique<WaitingBar>(bar)) {}

JoinRun::~JoinRun() = default;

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
    if (!running_) {
        return;
    }
    // A job at work stops and cleans up before Cancel() returns; one that ended a moment ago
    // has replaced the output already, and one that never started has touched nothing.
    if (job_ != nullptr) {
        job_->Cancel();
    }
    const bool replaced = job_ != nullptr && job_->Outcome() && job_->Outcome()->IsDone();
    stoppedRun_ = replaced ? JoinOutcome::Kind::Done : JoinOutcome::Kind::Cancelled;
    stoppedOutput_ = job_ != nullptr ? job_->Output() : QString();
    End();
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

void JoinRun::Prepared() {
    JoinJob& job = *job_;
    const std::optional<JoinOutcome>& refused = job.Refusal();
    if (refused && refused->kind == JoinOutcome::Kind::Cancelled) {
        End();
        return;
    }
    if (refused && !refused->refused.isEmpty() && !leftOut_) {
        // Files that are not audio (a folder's cover and notes, say) can be left out.
        window_.ShowBusy(false);
        const qsizetype rest = job.Inputs().size() - refused->refused.size();
        if (rest < 2) {
            Warn(BadEntriesMessage(refused->refused));
            End();
            return;
        }
        const quint64 serial = serial_;
        const bool leaveOut = Ask(LeaveOutQuestion(refused->refused, rest));
        if (!Current(serial)) {
            return; // stopped while asked
        }
        if (!leaveOut) {
            End();
            return;
        }
        leftOut_ = true;
        window_.ShowBusy(true);
        job.LeaveOut(refused->refused);
        op_->Step(102, [&] { job.Prepare(); });
        return;
    }
    if (refused) {
        // Inputs that cannot be joined now changed since they were first read; a declined
        // re-encode needs no more words.
        window_.ShowBusy(false);
        if (const QString text = RefusalText(*refused); !text.isEmpty()) {
            Warn(text);
        }
        End();
        return;
    }
    ShowEntry(0);
}

void JoinRun::ShowEntry(qsizetype i) {
    const QStringList& inputs = job_->Inputs();
    const qsizetype m = inputs.size();
    if (i == m) {
        // The caption of the last entry stays while the job works, counting on after a while.
        waiting_->Begin(static_cast<int>(m));
        op_->Step(114, [&] { job_->Start(); });
        return;
    }
    op_->Step(108,
              [&] { bar_.SetValue(static_cast<double>(i + 1) / static_cast<double>(m) * 100.0); });
    op_->Step(110, [&] {
        bar_.SetCaption(QStringLiteral("Processing: ") +
                        FileNamePart(QString(inputs.at(i)).remove(QLatin1Char('\''))));
    });
    const quint64 serial = serial_;
    platform_.clock.after(1.0, this, [this, serial, i] {
        if (Current(serial)) {
            ShowEntry(i + 1);
        }
    });
}

void JoinRun::Finished(const JoinOutcome& outcome) {
    waiting_->End();
    window_.ShowBusy(false);
    Present(outcome);
    End();
}

void JoinRun::Present(const JoinOutcome& outcome) {
    if (outcome.kind == JoinOutcome::Kind::Cancelled) {
        return;
    }
    if (outcome.kind == JoinOutcome::Kind::Refused) { // the output became one of the inputs
        Warn(RefusalText(outcome));
        return;
    }
    op_->Step(118, [&] {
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
        text += QStringLiteral("\r\rffmpeg said:\r") + outcome.engineLog.join(QLatin1Char('\r'));
    }
    Warn(text);
}

void JoinRun::End() {
    if (!running_) {
        return;
    }
    running_ = false;
    waiting_->End();
    if (job_ != nullptr) {
        job_->ReleaseOutputFolder();
    }
    window_.ShowBusy(false);
    window_.ShowJoining(false);
    emit ended();
}

void JoinRun::Run() {
    if (running_) {
        return;
    }
    running_ = true;
    ++serial_;
    leftOut_ = false;
    stoppedRun_.reset();
    window_.ShowJoining(true);
    if (!InputsAreThere()) {
        End();
        return;
    }

    window_.ShowBusy(true);
    // The list as it is now is what gets joined: the files read are the files joined. Files
    // that join as they are need no engine; re-encoding needs ffmpeg. The output folder as
    // typed is taken from where the program runs.
    job_ = std::make_unique<JoinJob>(
        platform_.processes,
        JoinRequest{list_.Texts(),
                    QDir::current().absoluteFilePath(JoinedOutputPath(window_.OutputFolder())),
                    FindEngine()});
    JoinJob& job = *job_;
    // A signal's flag is seen even while no event comes.
    job.StopWhen([] { return TerminationSignals::Received() != 0; });
    const quint64 serial = serial_;
    connect(&job, &JoinJob::consentNeeded, this, [this, &job, serial] {
        if (!Current(serial)) {
            job.GiveConsent(false);
            return;
        }
        window_.ShowBusy(false);
        const bool yes = Ask(ReencodeQuestion(job.Inputs(), job.Plan()));
        if (Current(serial)) {
            window_.ShowBusy(true);
        }
        job.GiveConsent(yes);
    });
    connect(&job, &JoinJob::progress, waiting_.get(), &WaitingBar::Follow);
    // Queued: the run goes on from the event loop, never inside the job's own code.
    connect(
        &job, &JoinJob::prepared, this,
        [this, serial] {
            if (Current(serial)) {
                Prepared();
            }
        },
        Qt::QueuedConnection);
    connect(
        &job, &JoinJob::finished, this,
        [this, serial](const JoinOutcome& outcome) {
            if (Current(serial)) {
                Finished(outcome);
            }
        },
        Qt::QueuedConnection);
    // The folder is the run's from here to its last box: another join there waits for it.
    if (const std::optional<JoinOutcome> refused = job.ClaimOutputFolder()) {
        window_.ShowBusy(false);
        Warn(RefusalText(*refused));
        End();
        return;
    }
    // Every input is read before anything is touched.
    op_->Step(100, [&] { job.Prepare(); });
}
