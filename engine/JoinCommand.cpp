/*
 * Implements the quorvane-join command line on top of JoinJob. RunJoinCommand parses options,
 * answers --help and --version, and gathers the inputs as absolute paths. It then creates the job,
 * wires consent, interrupts and terminal progress to it, and runs Prepare before either printing
 * the plan or running the join. Every route ends in an exit code: usage problems come from Parse,
 * CollectInputs and the checks, refusals go through ReportRefusal, and results go through
 * ReportOutcome. All text goes through CommandIo, whose working folder resolves relative paths.
 */
#include "engine/JoinCommand.h"

#include "engine/Engine.h"
#include "engine/JoinJob.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <cmath>

namespace {

// Prefixes every message written to standard error.
const QString kName = QStringLiteral("quorvane-join");

struct Options {
    QString output;
    QStringList inputs;
    QString listFile;
    bool yes = false;
    bool plan = false;
    bool help = false;
    bool version = false;
};

// Why the command line cannot be used, or empty.
QString Parse(const QStringList& arguments, Options& options) {
    // Once "--" is seen, every later argument is an input, even one beginning with '-'.
    bool optionsEnd = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments.at(i);
        // Takes the next argument as the option's value and moves i past it; an option at the end
        // without a value is a usage error.
        const auto value = [&](const QString& option, QString& into) -> QString {
            if (i + 1 >= arguments.size()) {
                return QStringLiteral("option '%1' requires an argument").arg(option);
            }
            into = arguments.at(++i);
            return QString();
        };
        // A bare "-" is an input name, not an option.
        if (optionsEnd || !a.startsWith(QLatin1Char('-')) || a == QLatin1String("-")) {
            options.inputs.append(a);
        } else if (a == QLatin1String("--")) {
            optionsEnd = true;
        } else if (a == QLatin1String("-o") || a == QLatin1String("--output")) {
            if (QString e = value(a, options.output); !e.isEmpty()) {
                return e;
            }
        } else if (a.startsWith(QLatin1String("--output="))) {
            // 9 is the length of "--output=", so "--output=a.ogg" gives "a.ogg".
            options.output = a.mid(9);
        } else if (a.startsWith(QLatin1String("-o"))) {
            // The attached form, such as "-oa.ogg"; the exact "-o" was taken above, so the value
            // here is never empty.
            options.output = a.mid(2);
        } else if (a == QLatin1String("-@")) {
            if (QString e = value(a, options.listFile); !e.isEmpty()) {
                return e;
            }
        } else if (a == QLatin1String("-y") || a == QLatin1String("--yes")) {
            options.yes = true;
        } else if (a == QLatin1String("--plan")) {
            options.plan = true;
        } else if (a == QLatin1String("-h") || a == QLatin1String("--help")) {
            options.help = true;
        } else if (a == QLatin1String("--version")) {
            options.version = true;
        } else {
            // Unknown long options are quoted whole and short ones without the dash, so "-x" gives
            // "invalid option -- 'x'".
            return a.startsWith(QLatin1String("--"))
                       ? QStringLiteral("unrecognized option '%1'").arg(a)
                       : QStringLiteral("invalid option -- '%1'").arg(a.mid(1));
        }
    }
    return QString();
}

QString Absolute(const QString& path, const QString& folder) {
    // Relative paths resolve against folder, which at every call here is the CommandIo working
    // folder.
    return QFileInfo(path).isAbsolute() ? path : QDir(folder).absoluteFilePath(path);
}

QString Clock(double seconds) {
    const auto whole = static_cast<qint64>(std::max(0.0, seconds));
    // Minutes are not wrapped into hours, so 3725 seconds gives "62:05"; negative input shows
    // "0:00".
    return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

// Texts made for message boxes break lines with CR.
QString ForTerminal(QString text) {
    // CRLF is replaced first so that it becomes one newline, not two.
    return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
        .replace(QLatin1Char('\r'), QLatin1Char('\n'));
}

} // namespace

QString JoinCommandHelp() {
    return QStringLiteral(
        "Usage: quorvane-join [OPTION]... -o OUTPUT INPUT...\n"
        "  or:  quorvane-join [OPTION]... -o OUTPUT -@ LIST\n"
        "Join Ogg audio files (Vorbis, Opus, FLAC) into OUTPUT, in the order given.\n"
        "\n"
        "Files made with the same settings are joined as they are, without loss. Files that\n"
        "differ are re-encoded into one format, which needs consent: asked on a terminal,\n"
        "given by --yes. OUTPUT is replaced only by a join that was read back and checked.\n"
        "\n"
        "  -o, --output=FILE  write the joined audio to FILE\n"
        "  -@ LIST            read the inputs from LIST, one path per line ('-' reads\n"
        "                       standard input)\n"
        "  -y, --yes          re-encode without asking when the inputs differ\n"
        "      --plan         print what would be done (copy or re-encode, the target\n"
        "                       format, each input's format) and touch nothing\n"
        "  -h, --help         display this help and exit\n"
        "      --version      output version information and exit\n"
        "\n"
        "Exit status:\n"
        "  0  the join is done\n"
        "  1  the join failed; an earlier OUTPUT is left as it was\n"
        "  2  the command line is wrong\n"
        "  3  refused: inputs that cannot be joined, or a re-encode that was not allowed\n"
        "\n"
        "Example:\n"
        "  quorvane-join -o book.ogg chapter*.ogg\n");
}

QString JoinCommandVersion() {
    return QStringLiteral("quorvane-join (Quorvane) %1\n").arg(QStringLiteral(QUORVANE_VERSION));
}

namespace {

// The inputs of the command line and of -@, made absolute; empty lines left out. Answers why
// the list cannot be read, or an empty text.
QString CollectInputs(Options& options, CommandIo& io, QStringList* inputs) {
    // "-" reads the list from standard input until readLine reports the end.
    if (options.listFile == QLatin1String("-")) {
        while (const std::optional<QString> line = io.readLine()) {
            options.inputs.append(*line);
        }
    } else if (!options.listFile.isEmpty()) {
        QFile list(Absolute(options.listFile, io.workingFolder));
        if (!list.open(QIODevice::ReadOnly)) {
            return QStringLiteral("%1: %2").arg(options.listFile, list.errorString());
        }
        while (!list.atEnd()) {
            // Lines keep their break, which is stripped below, and are decoded as UTF-8; list
            // entries follow the command-line inputs.
            options.inputs.append(QString::fromUtf8(list.readLine()));
        }
    }
    // Entries from the list file also resolve against the working folder, not the list's own
    // folder.
    for (QString input : std::as_const(options.inputs)) {
        while (input.endsWith(QLatin1Char('\n')) || input.endsWith(QLatin1Char('\r'))) {
            input.chop(1);
        }
        // Blank lines, including a lone CR, are skipped.
        if (!input.isEmpty()) {
            inputs->append(Absolute(input, io.workingFolder));
        }
    }
    return QString();
}

// Says why nothing was done; the exit code.
int ReportRefusal(const JoinOutcome& refused, bool asked, CommandIo& io) {
    if (refused.kind == JoinOutcome::Kind::Cancelled) {
        // A cancelled job exits as failed without a message.
        return kExitFailed;
    }
    for (const RefusedInput& bad : refused.refused) {
        io.err(QStringLiteral("%1: %2: %3\n").arg(kName, bad.path, bad.reason));
    }
    // A general reason is shown only when no single input was blamed. With neither, the refusal
    // concerned consent, and asked picks between a declined prompt and a missing --yes.
    if (refused.refused.isEmpty() && !refused.reason.isEmpty()) {
        io.err(kName + QStringLiteral(": ") + ForTerminal(refused.reason) + QLatin1Char('\n'));
    } else if (refused.refused.isEmpty()) {
        io.err(asked ? QStringLiteral("%1: nothing done: re-encoding was declined\n").arg(kName)
                     : QStringLiteral("%1: the inputs differ in format; re-encoding them "
                                      "needs --yes\n")
                           .arg(kName));
    }
    return kExitRefused;
}

// --plan: what would be done, and to which files.
void PrintPlan(const JoinPlanFacts& plan, const QStringList& inputs, const QString& output,
               CommandIo& io) {
    // The copy line describes the first input's format, so plan.inputs must be non-empty and as
    // long as inputs.
    io.out(plan.reencode ? QStringLiteral("re-encode into %1\n").arg(plan.target.Describe())
                         : QStringLiteral("copy: joined as they are, without loss (%1)\n")
                               .arg(plan.inputs.constFirst().Describe()));
    for (qsizetype i = 0; i < inputs.size(); ++i) {
        // One line per input: the path, a tab, the format, and the duration in seconds to three
        // decimals.
        io.out(QStringLiteral("%1\t%2, %3 s\n")
                   .arg(inputs.at(i), plan.inputs.at(i).Describe())
                   .arg(plan.inputs.at(i).duration, 0, 'f', 3));
    }
    io.out(QStringLiteral("into %1\n").arg(output));
}

// Says how the join ended; the exit code.
int ReportOutcome(const JoinOutcome& outcome, const QString& output, CommandIo& io) {
    switch (outcome.kind) {
    case JoinOutcome::Kind::Done:
        return kExitDone;
    case JoinOutcome::Kind::Cancelled:
        io.err(QStringLiteral("%1: stopped; %2 is left as it was\n").arg(kName, output));
        return kExitFailed;
    case JoinOutcome::Kind::Refused:
        io.err(QStringLiteral("%1: %2\n").arg(kName, outcome.reason));
        return kExitRefused;
    case JoinOutcome::Kind::Failed:
        // Failures fall through to print the reason and then the engine's log.
        break;
    }
    io.err(QStringLiteral("%1: %2: %3\n").arg(kName, output, ForTerminal(outcome.reason)));
    // The engine log is split on CR, and each non-empty line gets the "ffmpeg:" prefix.
    for (const QString& line : outcome.engineLog.split(QLatin1Char('\r'), Qt::SkipEmptyParts)) {
        io.err(QStringLiteral("%1: ffmpeg: %2\n").arg(kName, line));
    }
    return kExitFailed;
}

// Consent to re-encode: given by --yes (and for --plan), asked on a terminal, else refused.
void AnswerConsent(JoinJob& job, const Options& options, CommandIo& io, bool* asked) {
    QObject::connect(
        &job, &JoinJob::consentNeeded, [&job, &options, &io, asked](const QString& question) {
            // --plan grants consent so that Prepare can settle a re-encode plan without asking;
            // RunJoinCommand returns before Run in that mode.
            if (options.plan || options.yes) {
                job.GiveConsent(true);
                return;
            }
            // Without a terminal on standard input nothing is read and the re-encode is refused,
            // which leads to ReportRefusal.
            if (!io.inputIsTerminal) {
                job.GiveConsent(false);
                return;
            }
            *asked = true;
            // With asked set, ReportRefusal can say that the prompt was declined rather than that
            // --yes was missing.
            io.err(ForTerminal(question) + QStringLiteral(" [y/N] "));
            const std::optional<QString> answer = io.readLine();
            // Any answer that starts with y or Y after trimming accepts; end of input or any other
            // answer declines.
            job.GiveConsent(answer &&
                            answer->trimmed().startsWith(QLatin1Char('y'), Qt::CaseInsensitive));
        });
}

} // namespace

int RunJoinCommand(const QStringList& arguments, CommandIo& io, ProcessRunner& runner) {
    const auto usage = [&](const QString& problem) {
        io.err(
            QStringLiteral("%1: %2\nTry '%1 --help' for more information.\n").arg(kName, problem));
        return kExitUsage;
    };
    Options options;
    if (const QString problem = Parse(arguments, options); !problem.isEmpty()) {
        return usage(problem);
    }
    // Help and version are answered before the output check, so they work without -o.
    if (options.help) {
        io.out(JoinCommandHelp());
        return kExitDone;
    }
    if (options.version) {
        io.out(JoinCommandVersion());
        return kExitDone;
    }
    if (options.output.isEmpty()) {
        return usage(QStringLiteral("no output file given (-o OUTPUT)"));
    }
    QStringList inputs;
    if (const QString problem = CollectInputs(options, io, &inputs); !problem.isEmpty()) {
        return usage(problem);
    }
    // Inputs are counted after blank lines are dropped, so one path padded with blank lines is
    // still refused.
    if (inputs.size() < 2) {
        return usage(QStringLiteral("at least two input files are needed"));
    }
    const QString output = Absolute(options.output, io.workingFolder);
    // Only the output's folder must exist; the file itself may be new.
    if (!QFileInfo(QFileInfo(output).path()).isDir()) {
        return usage(QStringLiteral("%1: the folder does not exist").arg(options.output));
    }

    // The connections below capture job, options, io and other locals by reference, and all of
    // them outlive job.Run in this scope.
    JoinJob job(runner, {inputs, output, FindEngine()});
    bool asked = false;
    AnswerConsent(job, options, io, &asked);
    if (io.watchInterrupt) {
        // An interrupt cancels the job, which then ends with a Cancelled outcome.
        io.watchInterrupt([&job] { job.Cancel(); });
    }
    // Prepare returns an outcome only when the job will not go ahead.
    if (const std::optional<JoinOutcome> refused = job.Prepare()) {
        return ReportRefusal(*refused, asked, io);
    }
    if (options.plan) {
        PrintPlan(job.Plan(), inputs, output, io);
        return kExitDone;
    }

    QElapsedTimer clock;
    clock.start();
    bool progressShown = false;
    // Progress is drawn only on a terminal, and each update starts with CR so it overwrites the
    // same line.
    if (io.errorIsTerminal) {
        QObject::connect(&job, &JoinJob::progress, [&](double fraction, const QString&) {
            const double done = std::clamp(fraction, 0.0, 1.0);
            // The remaining time assumes a steady rate once over 1% is done: at 25% after 60 s, 60
            // / 0.25 - 60 = 180 s, shown as "3:00".
            const double elapsed = static_cast<double>(clock.elapsed()) / 1000.0;
            const QString left =
                done > 0.01 ? Clock(elapsed / done - elapsed) : QStringLiteral("?");
            io.err(QStringLiteral("\r%1%  %2 elapsed, %3 left ")
                       .arg(std::lround(done * 100), 3)
                       .arg(Clock(elapsed), left));
            progressShown = true;
        });
    }
    const JoinOutcome outcome = job.Run();
    // Ends the progress line so that later messages start on a fresh one.
    if (progressShown) {
        io.err(QStringLiteral("\n"));
    }
    return ReportOutcome(outcome, output, io);
}
