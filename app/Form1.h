#pragma once

#include <QCursor>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>

#include "app/ErrorReport.h"
#include "app/JoinRun.h"
#include "app/SkinFramework.h"
#include "joinlist/JoinList.h"
#include "platform/Platform.h"
#include "settings/SettingsStore.h"

class CaptionProgressBar;
class ListDrag;
class PictureButton;
class QGroupBox;
class QLineEdit;
class QMimeData;
class QPushButton;
class QTreeView;

// The main window. Building it runs the start-up sequence; closing it ends the program.
class Form1 : public QWidget, public JoinWindow {
    Q_OBJECT
public:
    // The window's one pointer setting, over the window and all its controls.
    enum class Pointer { Default, Hand, Busy };

    explicit Form1(Platform platform, QWidget* parent = nullptr);
    ~Form1() override;

    // The controls, by their design names.
    QTreeView* ListView1 = nullptr;
    PictureButton* PushButton3 = nullptr; // Move Up
    PictureButton* PushButton5 = nullptr; // Move Down
    QPushButton* PushButton1 = nullptr;   // Add OGG File(s)
    QPushButton* PushButton4 = nullptr;   // Add All OGG File(s) In Folder
    QPushButton* PushButton6 = nullptr;   // Clear List
    QPushButton* PushButton7 = nullptr;   // Load Sample/Example Files
    QGroupBox* Frame3 = nullptr;          // Save Results To This Folder
    QLineEdit* Text1 = nullptr;           // output folder
    QPushButton* PushButton9 = nullptr;   // ...
    QPushButton* PushButton2 = nullptr;   // Start Joining
    CaptionProgressBar* ProgressBar1 = nullptr;

    JoinList& List() { return *list_; }
    JoinRun& Join() { return *join_; }
    ListDrag& Drag() { return *drag_; }
    SkinFramework& Skin() { return skin_; }
    SettingsStore& Settings() { return store_; }

    Pointer MousePointer() const { return pointer_; }
    void SetMousePointer(Pointer pointer);
    bool IsBusy() const { return pointer_ == Pointer::Busy; }
    // From "Start Joining" to the run's last box. The list and the output folder are held as
    // they were: whatever would change them does nothing, however it is reached.
    bool Joining() const { return joining_; }
    // The hand pointer image, when HAND-M.CUR was found at start-up.
    const std::optional<QCursor>& HandPointer() const { return handPointer_; }

    // During a join: asks "Stop joining?" and stops it on Yes. True when no join runs now.
    bool AskToStopJoining();
    // A termination signal came: stop any join and close, without asking.
    void StopForSignal();

    // Files named on the command line: the existing ones go into the list in their order, the
    // missing ones are named in one message. `notText` are the names whose bytes are not valid
    // UTF-8 (as text, for the message); they are left out and counted, as are paths whose text
    // could stand for another file.
    void AddStartFiles(const QStringList& paths, const QStringList& notText = {});

    // JoinWindow
    QString OutputFolder() const override;
    void ShowBusy(bool busy) override;
    void ShowJoining(bool joining) override;

public slots:
    void PushButton1_Click();
    void PushButton2_Click();
    void PushButton3_Click();
    void PushButton4_Click();
    void PushButton5_Click();
    void PushButton6_Click();
    void PushButton7_Click();
    void PushButton9_Click();
    void ListView1_DblClick();
    void ListView1_KeyDown(int keyCode, Qt::KeyboardModifiers shift);
    // Drops on the list: only lists of local files are taken.
    bool ListView1_OLEDragOver(const QMimeData* dragData);
    void ListView1_OLEDragDrop(const QMimeData* dragData);
    void Text1_Change();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildControls();
    void BuildList();
    void BuildButtons(); // the buttons, the output folder box and the bar
    void SetTabOrder();
    void ConnectHandlers();
    void SetAccessibleTexts();
    void AddShortcuts();
    void Form_Load();
    void ApplySkin();
    void VisitWebSite();
    void FillOutputFolder();
    void RemoveCurrentEntry();
    // What changes the list or the output folder, as the person sees it.
    QList<QWidget*> ListChangers() const;
    void HoverButton();
    void HoverBackground();

    Platform platform_;
    ErrorReport report_;
    SettingsStore store_;
    SkinFramework skin_;
    std::unique_ptr<JoinList> list_;
    std::unique_ptr<JoinRun> join_;
    ListDrag* drag_ = nullptr; // a child of the window
    Pointer pointer_ = Pointer::Default;
    std::optional<QCursor> handPointer_;
    bool text1SaveFailing_ = false;
    bool joining_ = false;
    QPointer<QWidget> focusBeforeJoining_; // gets the focus back when the join is over
    bool tearingDown_ = false;             // the controls are going: watch no more events
    bool stopping_ = false;                // closing for a signal: nothing to ask
};
