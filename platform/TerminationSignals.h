#pragma once

#include <QObject>

class QSocketNotifier;

// SIGTERM, SIGINT and SIGHUP, delivered through the event loop instead of ending the program
// where it stands, so that a run can stop and clean up after itself. One per program.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

    // The last signal received, 0 while none came. Known from the moment the signal arrives,
    // before the event loop delivers it: safe to ask from any thread.
    static int Received();

signals:
    void arrived(int signal);

private:
    void Read();

    QSocketNotifier* notifier_ = nullptr;
};
