/*
 * Builds the main window's controls in code, then runs the start-up steps: skin, hand pointer,
 * sample-file record, title, icon, list column and the stored output folder. Each user action runs
 * inside a GuardedOperation, so a failing step becomes an Application Error box naming the
 * procedure and a step number. The recorded pointer doubles as state: while it is Busy, IsBusy
 * blocks edits, and ShowBusy, part of the JoinWindow side handed to JoinRun, sets it. While a join
 * runs, ShowJoining disables the list-changing controls, and each list-changing button handler
 * returns early on Joining(). Settings remember the output folder, the scan extension and the last
 * picked folders.
 */
#include "app/Form1.h"

#include "app/AppInfo.h"
#include "app/CaptionProgressBar.h"
#include "app/IntakeView.h"
#include "app/OutputFolder.h"
#include "app/PictureButton.h"
#include "app/Places.h"
#include "app/SampleFiles.h"
#include "common/FileHelpers.h"
#include "join/Leftovers.h"
#include "joinlist/AddFiles.h"
#include "joinlist/Reorder.h"
#include "platform/Dialogs.h"
#include "platform/Pointers.h"
#include "platform/Random.h"
#include "platform/SystemPaths.h"
#include "platform/UrlOpener.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QDropEvent>
#include <QEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QShortcut>
#include <QTreeView>

#include <iterator>

// The images are compiled into the library; a static library must register them itself.
static void InitResources() {
    Q_INIT_RESOURCE(quorvane);
}

namespace {

// A long walk of folders lets the window repaint and answer now and then; what would change the
// list meanwhile sees the busy pointer and waits.
void KeepAnswering() {
    QCoreApplication::processEvents();
}

} // namespace

namespace {

// The window's client size in pixels, applied with setFixedSize so the window cannot be resized.
constexpr int kClientWidth = 536;
constexpr int kClientHeight = 381;
// The leading space is part of the header text as shown.
const QString kColumnHeader = QStringLiteral(" OGG File(s)");
constexpr int kColumnWidth = 433; // 6500 twips
const QString kListTooltip =
    QStringLiteral("Drag and drop files here. Double-click item to remove it. Move | line to "
                   "right and out of window to reveal full names.");

QFont WindowFont() {
    QFont font(QStringLiteral("Arial"));
    font.setPointSizeF(9);
    font.setBold(true);
    return font;
}

QFont ButtonFont() {
    QFont font(QStringLiteral("Arial"));
    font.setPointSizeF(11.25);
    font.setBold(true);
    return font;
}

} // namespace

// Order matters: the controls must exist before Form_Load fills and styles them, and the leftover
// sweep needs the output folder that Form_Load puts into Text1.
Form1::Form1(Platform platform, QWidget* parent)
    : QWidget(parent), platform_(platform), report_(platform.dialogs, this),
      store_(platform.settings) {
    // Registers the image resources before any ":/icons" path is used.
    InitResources();
    // A placeholder: the start-up sequence replaces it with the product name.
    setWindowTitle(QStringLiteral("Form1"));
    BuildControls();
    Form_Load();
    // What runs of a killed program left behind: nobody holds their locks any more.
    SweepLeftovers(QDir::current().absoluteFilePath(Text1->text()));
}

Form1::~Form1() {
    // Set first, because the QWidget base destroys the child controls later, and events they raise
    // must not reach eventFilter, which reads those controls.
    tearingDown_ = true;
    // Deleted here while list_ still lives. Left to the QWidget base, it would go after the
    // unique_ptr members, and the drag helper holds a reference into the list.
    delete drag_;
    drag_ = nullptr;
}

void Form1::BuildControls() {
    setFont(WindowFont());
    setFixedSize(kClientWidth, kClientHeight);
    setMouseTracking(true);
    BuildList();
    BuildButtons();
    SetTabOrder();
    SetAccessibleTexts();
    AddShortcuts();
    installEventFilter(this); // last: the filter looks at the controls

    // Created only now, because the run takes references to the list and the progress bar, and
    // takes the window itself as its JoinWindow and parent.
    join_ = std::make_unique<JoinRun>(*list_, *ProgressBar1, *this, report_, platform_, this);
    // Connected before Form_Load, so filling Text1 at start-up already fires Text1_Change and
    // writes the folder back to the settings.
    ConnectHandlers();
}

void Form1::BuildList() {
    ListView1 = new QTreeView(this);
    ListView1->setObjectName(QStringLiteral("ListView1"));
    ListView1->setGeometry(8, 8, 456, 169);
    ListView1->setRootIsDecorated(false);
    ListView1->setItemsExpandable(false);
    ListView1->setUniformRowHeights(true);
    ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
    ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView1->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    ListView1->setToolTip(kListTooltip);
    ListView1->header()->setStretchLastSection(false);
    ListView1->header()->setSectionsMovable(false);
    ListView1->viewport()->setMouseTracking(true);
    // The view only takes drops: it never starts drags or moves rows itself.
    ListView1->setAcceptDrops(true);
    ListView1->setDragDropMode(QAbstractItemView::DropOnly);
    // The view is watched for key presses; its viewport, which receives the mouse and drag events,
    // is watched for the rest.
    ListView1->installEventFilter(this);
    ListView1->viewport()->installEventFilter(this);
    // Every list action in this window goes through list_, which works on this view.
    list_ = std::make_unique<JoinList>(ListView1);
    // Over the list the pointer goes back to the arrow, as over the window's background.
    drag_ = new ListDrag(
        *list_, ListView1, [this] { return DataFolder(platform_.paths.programFolder()); },
        [] { return QCursor::pos(); }, [this] { HoverBackground(); }, this);
    // Hands the drag helper the same Joining test the handlers use.
    drag_->HoldWhile([this] { return Joining(); });
}

void Form1::BuildButtons() {
    // Both makers give each button the same font and Enter behaviour, and route its mouse events
    // through eventFilter for the hand pointer.
    auto makeButton = [this](const QString& name, const QString& caption, QRect geometry) {
        auto* button = new QPushButton(caption, this);
        button->setObjectName(name);
        button->setAutoDefault(true); // Enter presses the focused button, as Space does
        button->setFont(ButtonFont());
        button->setGeometry(geometry);
        button->installEventFilter(this);
        return button;
    };
    auto makePictureButton = [this](const QString& name, const QString& caption, QRect geometry,
                                    const QString& picture) {
        auto* button = new PictureButton(caption, this);
        button->setObjectName(name);
        button->setAutoDefault(true);
        button->setFont(ButtonFont());
        button->setGeometry(geometry);
        button->setIcon(QIcon(picture));
        button->setIconSize(QSize(32, 32));
        button->installEventFilter(this);
        return button;
    };

    // Geometry is x, y, width and height in window pixels; the two picture buttons stack at the
    // right of the list.
    PushButton3 = makePictureButton(QStringLiteral("PushButton3"), QStringLiteral("Move &Up"),
                                    {472, 8, 56, 80}, QStringLiteral(":/icons/move-up.png"));
    PushButton5 = makePictureButton(QStringLiteral("PushButton5"), QStringLiteral("Move &Down"),
                                    {472, 96, 56, 80}, QStringLiteral(":/icons/move-down.png"));
    PushButton1 = makeButton(QStringLiteral("PushButton1"), QStringLiteral("&Add OGG File(s)"),
                             {8, 183, 256, 27});
    PushButton4 = makeButton(QStringLiteral("PushButton4"),
                             QStringLiteral("Add All OGG File(s) In &Folder"), {272, 183, 256, 27});
    PushButton6 =
        makeButton(QStringLiteral("PushButton6"), QStringLiteral("&Clear List"), {8, 217, 256, 27});
    PushButton7 = makeButton(QStringLiteral("PushButton7"),
                             QStringLiteral("&Load Sample/Example Files"), {272, 217, 256, 27});

    Frame3 = new QGroupBox(QStringLiteral("Save &Results To This Folder"), this);
    Frame3->setObjectName(QStringLiteral("Frame3"));
    Frame3->setGeometry(8, 248, 520, 54);
    Frame3->setMouseTracking(true);
    Frame3->installEventFilter(this);

    // Text1 and PushButton9 are children of Frame3, so their geometry is relative to the box.
    Text1 = new QLineEdit(Frame3);
    Text1->setObjectName(QStringLiteral("Text1"));
    Text1->setGeometry(16, 20, 433, 23);

    // Alt+. : the caption has no letter to underline.
    PushButton9 = new QPushButton(QStringLiteral("&..."), Frame3);
    PushButton9->setObjectName(QStringLiteral("PushButton9"));
    PushButton9->setAutoDefault(true);
    PushButton9->setFont(ButtonFont());
    PushButton9->setGeometry(456, 20, 48, 23);
    PushButton9->installEventFilter(this);

    PushButton2 = makeButton(QStringLiteral("PushButton2"), QStringLiteral("&Start Joining"),
                             {8, 310, 520, 27});

    ProgressBar1 = new CaptionProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setGeometry(8, 345, 520, 27);
}

void Form1::SetTabOrder() {
    // Reading order: row by row, left to right.
    QWidget* const order[] = {ListView1,   PushButton3, PushButton5, PushButton1, PushButton4,
                              PushButton6, PushButton7, Text1,       PushButton9, PushButton2};
    // Each call links a widget to the next one: the ten widgets give nine links, from ListView1
    // through PushButton2.
    for (std::size_t i = 1; i < std::size(order); ++i) {
        setTabOrder(order[i - 1], order[i]);
    }
    // The window opens with the list focused.
    ListView1->setFocus(Qt::OtherFocusReason);
}

void Form1::ConnectHandlers() {
    connect(PushButton1, &QPushButton::clicked, this, &Form1::PushButton1_Click);
    connect(PushButton2, &QPushButton::clicked, this, &Form1::PushButton2_Click);
    connect(PushButton3, &QPushButton::clicked, this, &Form1::PushButton3_Click);
    connect(PushButton4, &QPushButton::clicked, this, &Form1::PushButton4_Click);
    connect(PushButton5, &QPushButton::clicked, this, &Form1::PushButton5_Click);
    connect(PushButton6, &QPushButton::clicked, this, &Form1::PushButton6_Click);
    connect(PushButton7, &QPushButton::clicked, this, &Form1::PushButton7_Click);
    connect(PushButton9, &QPushButton::clicked, this, &Form1::PushButton9_Click);
    // Fires on every edit and on each setText from code, including start-up and the folder picker.
    connect(Text1, &QLineEdit::textChanged, this, &Form1::Text1_Change);
}

void Form1::SetAccessibleTexts() {
    ListView1->setAccessibleName(QStringLiteral("Files to join, in order"));
    ListView1->setAccessibleDescription(
        QStringLiteral("Ctrl+O adds files, Delete removes the selected one, Alt+Up and Alt+Down "
                       "move it."));
    PushButton3->setAccessibleDescription(QStringLiteral("Moves the selected file up the list"));
    PushButton5->setAccessibleDescription(QStringLiteral("Moves the selected file down the list"));
    Text1->setAccessibleName(QStringLiteral("Output folder"));
    Text1->setAccessibleDescription(QStringLiteral("The folder that joined.ogg is written to"));
    PushButton9->setAccessibleName(QStringLiteral("Choose output folder"));
    PushButton2->setAccessibleDescription(
        QStringLiteral("Joins the files into joined.ogg in the output folder (Ctrl+Return)"));
    ProgressBar1->setAccessibleName(QStringLiteral("Progress"));
}

void Form1::AddShortcuts() {
    // Each shortcut clicks its button, so the button's own guards apply unchanged, and a button
    // disabled during a join ignores the click.
    const auto add = [this](const QKeySequence& keys, QPushButton* button) {
        auto* shortcut = new QShortcut(keys, this);
        connect(shortcut, &QShortcut::activated, button, &QPushButton::click);
    };
    add(QKeySequence::Open, PushButton1);
    add(QKeySequence(Qt::ALT | Qt::Key_Up), PushButton3);
    add(QKeySequence(Qt::ALT | Qt::Key_Down), PushButton5);
    // Return and Enter both start the join: Key_Return is the main key and Key_Enter the keypad
    // one.
    add(QKeySequence(Qt::CTRL | Qt::Key_Return), PushButton2);
    add(QKeySequence(Qt::CTRL | Qt::Key_Enter), PushButton2);
    // Escape during a join offers to stop it.
    auto* stop = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(stop, &QShortcut::activated, this, [this] { AskToStopJoining(); });
}

bool Form1::AskToStopJoining() {
    // Nothing to stop: this counts as a yes, so a close goes on without a box.
    if (!join_->Running()) {
        return true;
    }
    const bool stop = platform_.dialogs.message(
                          this, ApplicationTitle(), QStringLiteral("Stop joining?"),
                          Dialogs::Icon::None, Dialogs::Buttons::YesNo) == Dialogs::Answer::Yes;
    // The box is modal, so the run may end on its own while it is open; Abort is called only for a
    // run still going.
    if (stop && join_->Running()) {
        join_->Abort();
    }
    return stop;
}

void Form1::StopForSignal() {
    // Like closing the window, without asking: the run stops and cleans up after itself.
    if (join_->Running()) {
        join_->Abort();
    }
    // Set before close() so that closeEvent accepts without asking.
    stopping_ = true;
    close();
}

void Form1::Form_Load() {
    // Each Step carries a number; a failing one is reported through report_ with the Form_Load
    // location and that number.
    GuardedOperation op(report_, FormLocation(QStringLiteral("Form_Load")));
    QString dataFolder;
    op.Step(100, [&] { dataFolder = DataFolder(platform_.paths.programFolder()); });
    op.Step(104, [&] { ApplySkin(); });

    const QString handPath = dataFolder + QStringLiteral("/HAND-M.CUR");
    // Stays false if the check fails, so the hand image is not loaded and the hand pointer falls
    // back to the arrow.
    bool hasHand = false;
    op.Step(106, [&] { hasHand = PathExists(handPath); });
    if (hasHand) {
        op.Step(108, [&] { handPointer_ = LoadPointerFile(handPath); });
    }

    op.Step(108, [&] { VisitWebSite(); });

    // Record the sample files while no recorded one is there (nothing recorded yet, or the
    // program has moved); a second try covers a first one that failed.
    for (const auto& [readLine, recordLine] : {std::pair{108, 110}, std::pair{124, 126}}) {
        QString snapshot;
        const bool read = op.Step(
            readLine, [&] { snapshot = store_.ReadSetting(SettingKey::SampleFiles, QString()); });
        // A failed read skips recording in that pass instead of treating the record as stale.
        if (read && SampleRecordIsStale(snapshot)) {
            op.Step(recordLine, [&] { RecordSampleFiles(store_, dataFolder); });
        }
    }

    op.Step(126, [&] { setWindowTitle(kProductName); });
    op.Step(128, [&] {
        QIcon icon(QStringLiteral(":/icons/quorvane.png"));
        icon.addFile(QStringLiteral(":/icons/quorvane-32.png"));
        setWindowIcon(icon);
        // Lets the desktop match the window to its menu entry and icon.
        QGuiApplication::setDesktopFileName(kDesktopFileName);
    });
    // Message boxes and input boxes without their own caption use this shortened title.
    op.Step(128, [&] { SetApplicationTitle(TitleRule(kProductName)); });
    // The column is added before its width is set; the width call addresses it as column 1.
    op.Step(130, [&] { list_->AddColumn(kColumnHeader); });
    op.Step(132, [&] { list_->SetColumnWidth(1, kColumnWidth); });
    op.Step(132, [&] { FillOutputFolder(); });
}

void Form1::ApplySkin() {
    const QString skinPath =
        DataFolder(platform_.paths.programFolder()) + QStringLiteral("/x/o.cjs");
    const QFileInfo info(skinPath);
    // A missing or hidden skin file leaves the window with its ordinary look.
    if (!info.isFile() || info.isHidden()) {
        return;
    }
    // The window and frame backgrounds take the button face colour before the skin loads, and
    // autofill makes the window paint it.
    const QColor buttonFace = palette().color(QPalette::Button);
    QPalette windowPalette = palette();
    windowPalette.setColor(QPalette::Window, buttonFace);
    setPalette(windowPalette);
    setAutoFillBackground(true);
    QPalette framePalette = Frame3->palette();
    framePalette.setColor(QPalette::Window, buttonFace);
    Frame3->setPalette(framePalette);

    skin_.LoadSkin(skinPath, QString());
    // Option 1 is or-ed rather than overwritten, so its other bits survive.
    skin_.SetOption(1, skin_.Option(1) | 1);
    skin_.SetOption(5, 1);
    skin_.SetOption(10, 1);
    // Applied last, once loading and the options are in place.
    skin_.ApplyWindow(this);
}

void Form1::VisitWebSite() {
    // The home page opens only when the draw gives 7 from the range 1 to 100; otherwise start-up
    // goes on quietly.
    if (platform_.random.draw(1, 100) != 7) {
        return;
    }
    if (!platform_.urls.open(QUrl(kHomePage))) {
        // Thrown as a Failure for the calling step to report.
        throw Failure(QStringLiteral("The web browser could not be started for %1").arg(kHomePage));
    }
}

void Form1::FillOutputFolder() {
    const QString defaultFolder = DefaultOutputFolder(platform_.paths);
    // Thrown before Text1 is touched, so Text1 keeps its empty start text.
    if (defaultFolder.isEmpty()) {
        throw Failure(QStringLiteral("The desktop folder cannot be found."));
    }
    // A stored folder wins; the default is used only when nothing is stored.
    Text1->setText(store_.ReadSetting(SettingKey::OutputFolder, defaultFolder));
}

void Form1::SetMousePointer(Pointer pointer) {
    // The recorded pointer is the window's busy state: IsBusy reads it, and the edit handlers
    // check it.
    pointer_ = pointer;
    switch (pointer) {
    case Pointer::Default:
        setCursor(Qt::ArrowCursor);
        break;
    case Pointer::Hand:
        // Without HAND-M.CUR loaded at start-up, the hand falls back to the arrow.
        setCursor(handPointer_ ? *handPointer_ : QCursor(Qt::ArrowCursor));
        break;
    case Pointer::Busy:
        setCursor(Qt::WaitCursor);
        break;
    }
}

void Form1::HoverButton() {
    // Hover never replaces the busy pointer, so a walk or a join keeps its wait cursor while the
    // mouse moves.
    if (!IsBusy()) {
        SetMousePointer(Pointer::Hand);
    }
}

void Form1::HoverBackground() {
    if (!IsBusy()) {
        SetMousePointer(Pointer::Default);
    }
}

bool Form1::eventFilter(QObject* watched, QEvent* event) {
    if (tearingDown_) {
        return false;
    }
    const QEvent::Type type = event->type();
    if (type == QEvent::MouseMove || type == QEvent::Enter) {
        // The window background and the folder box reset the pointer on move or enter. The list
        // viewport resets it only on enter, so moves inside the list leave the pointer as it is
        // here.
        if (watched == this || watched == Frame3 ||
            (watched == ListView1->viewport() && type == QEvent::Enter)) {
            HoverBackground();
        } else if (qobject_cast<QPushButton*>(watched) != nullptr) {
            HoverButton();
        }
    } else if (watched == ListView1->viewport() &&
               (type == QEvent::DragEnter || type == QEvent::DragMove)) {
        auto* drag = static_cast<QDropEvent*>(event);
        // Both enter and move are answered, so acceptance or refusal follows the drag as it moves;
        // returning true keeps the view's own drop handling out.
        if (ListView1_OLEDragOver(drag->mimeData())) {
            drag->acceptProposedAction();
        } else {
            drag->ignore();
        }
        return true;
    } else if (watched == ListView1->viewport() && type == QEvent::Drop) {
        auto* drop = static_cast<QDropEvent*>(event);
        // A refused drop is still consumed; only an accepted one reaches the drop handler, which
        // checks Joining again.
        if (ListView1_OLEDragOver(drop->mimeData())) {
            drop->acceptProposedAction();
            ListView1_OLEDragDrop(drop->mimeData());
        }
        return true;
    } else if (watched == ListView1->viewport() && type == QEvent::MouseButtonDblClick) {
        // Not consumed: the view still sees the double click after the current entry is removed.
        ListView1_DblClick();
    } else if (watched == ListView1 && type == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Passed on and not consumed, so the view's own keys, such as the arrows, keep working.
        ListView1_KeyDown(key->key(), key->modifiers());
    }
    return QWidget::eventFilter(watched, event);
}

void Form1::RemoveCurrentEntry() {
    // Nothing is removed while busy or joining; an empty list returns before PositionOf is asked.
    if (IsBusy() || Joining() || list_->Count() == 0) {
        return;
    }
    const int position = list_->PositionOf(list_->Current());
    if (position == 0) {
        return; // entries but none selected: nothing to remove
    }
    list_->RemoveAt(position);
}

void Form1::ListView1_DblClick() {
    RemoveCurrentEntry();
}

void Form1::ListView1_KeyDown(int keyCode, Qt::KeyboardModifiers) {
    if (keyCode == Qt::Key_Delete) {
        RemoveCurrentEntry();
    }
}

void Form1::PushButton6_Click() {
    GuardedOperation op(report_, FormLocation(QStringLiteral("PushButton6_Click")));
    // The guard comes after the operation is set up but before any step, so a blocked click
    // reports nothing.
    if (IsBusy() || Joining()) {
        return;
    }
    op.Step(100, [&] { list_->Clear(); });
}

void Form1::Text1_Change() {
    try {
        store_.WriteSetting(SettingKey::OutputFolder, Text1->text());
        // Reset on success, so a failure after a good save is shown again.
        text1SaveFailing_ = false;
    } catch (const Failure& failure) {
        // Typing goes on; say it once, not at every key.
        if (!text1SaveFailing_) {
            text1SaveFailing_ = true;
            // Reported with number 0, outside any step, because the write is not a numbered step.
            report_.Show(failure.description(), FormLocation(QStringLiteral("Text1_Change")), 0);
        }
    }
}

QString Form1::OutputFolder() const {
    return Text1->text();
}

void Form1::ShowBusy(bool busy) {
    // Busy maps to the wait cursor, and the end of busy maps back to the arrow, never to the hand.
    SetMousePointer(busy ? Pointer::Busy : Pointer::Default);
}

QList<QWidget*> Form1::ListChangers() const {
    return {PushButton1, PushButton4, PushButton6, PushButton7,
            PushButton3, PushButton5, Text1,       PushButton9};
}

void Form1::ShowJoining(bool joining) {
    joining_ = joining;
    // Disabled, so they look unavailable and their keys do nothing. The list stays enabled to
    // be scrolled and read; what would change it asks Joining(). "Start Joining" stays too: a
    // second press is already harmless.
    if (joining) {
        // Remembered only on the way in, because disabling the focused control would lose where
        // the person was.
        focusBeforeJoining_ = focusWidget();
    }
    for (QWidget* control : ListChangers()) {
        control->setEnabled(!joining);
    }
    // A disabled control hands its focus on; it gets it back.
    if (!joining && focusBeforeJoining_ != nullptr && focusBeforeJoining_->isEnabled()) {
        focusBeforeJoining_->setFocus(Qt::OtherFocusReason);
        focusBeforeJoining_ = nullptr;
    }
}

void Form1::PushButton1_Click() {
    if (Joining()) {
        return;
    }
    GuardedOperation op(report_, FormLocation(QStringLiteral("PushButton1_Click")));
    QStringList chosen;
    op.Step(100, [&] {
        chosen = platform_.dialogs.openFiles(
            this, QStringLiteral("Add File(s) - Hold Ctrl to select multiple files"),
            kOggFileFilter);
    });
    // No files chosen, including after a failed dialog step: nothing happens.
    if (chosen.isEmpty()) {
        return;
    }
    // An oversized selection shows one box and adds none of the files.
    if (SelectionTooLarge(chosen)) {
        platform_.dialogs.message(this, ApplicationTitle(), kTooManyFilesMessage,
                                  Dialogs::Icon::None, Dialogs::Buttons::Ok);
        return;
    }
    // Intake problems are reported as step 102 of this operation.
    ShowIntake(IntakeOfSelection(chosen), *list_, platform_.dialogs, this,
               {.op = &op, .line = 102, .afterDrop = false, .appended = {}});
}

void Form1::PushButton2_Click() {
    // No Joining check here: a second press during a run is left to JoinRun.
    join_->Run();
}

void Form1::PushButton9_Click() {
    if (Joining()) {
        return;
    }
    GuardedOperation op(report_, FormLocation(QStringLiteral("PushButton9_Click")));
    QString last;
    // The dialog opens at the last picked folder, if there is one.
    op.Step(100, [&] { last = store_.ReadSetting(SettingKey::OutputFolderPicked, QString()); });
    QString picked;
    op.Step(102, [&] {
        picked = platform_.dialogs.pickFolder(this, QStringLiteral("Please select folder:"), last);
    });
    // A cancel gives an empty path and leaves both the setting and Text1 as they were.
    if (picked.isEmpty()) {
        return;
    }
    op.Step(104, [&] { store_.WriteSetting(SettingKey::OutputFolderPicked, picked); });
    // Text1 shows OutputFolderText's form of the path; setText then saves it as the output folder
    // through Text1_Change.
    op.Step(106, [&] { Text1->setText(OutputFolderText(picked)); });
}

void Form1::closeEvent(QCloseEvent* event) {
    // Closing ends the program; a join under way is stopped first, when the user says so, and
    // cleans up after itself.
    if (!stopping_ && !AskToStopJoining()) {
        event->ignore();
        return;
    }
    event->accept();
}

void Form1::PushButton4_Click() {
    if (Joining()) {
        return;
    }
    GuardedOperation op(report_, FormLocation(QStringLiteral("PushButton4_Click")));
    QString extension;
    // The stored extension, or ogg the first time, is offered as the default answer.
    op.Step(100, [&] {
        extension = store_.ReadSetting(SettingKey::ScanExtension, QStringLiteral("ogg"));
    });
    std::optional<QString> answer;
    op.Step(102, [&] {
        answer = platform_.dialogs.input(
            this, ApplicationTitle(),
            QStringLiteral("Enter file extension to load:\r\r(* for all files, txt for all txt "
                           "files, doc for all doc files, etc.)"),
            extension);
    });
    // A cancel gives no answer, and an empty answer also ends here, before anything is saved.
    if (!answer || answer->isEmpty()) {
        return;
    }
    op.Step(104, [&] { store_.WriteSetting(SettingKey::ScanExtension, *answer); });
    QString last;
    op.Step(106, [&] { last = store_.ReadSetting(SettingKey::ScanFolder, QString()); });
    QString folder;
    op.Step(108, [&] {
        folder = platform_.dialogs.pickFolder(this, QStringLiteral("Please select folder:"), last);
    });
    if (folder.isEmpty()) {
        return;
    }
    op.Step(110, [&] { store_.WriteSetting(SettingKey::ScanFolder, folder); });
    // Failures inside the folder walk are reported under the folder-walk location, apart from this
    // click's own steps.
    GuardedOperation walk(report_, AddFolderLocation(QStringLiteral("GetSubDirectories2016")));
    // The pointer shows a walk under way; a folder that is not walked leaves it as it was.
    bool walked = false;
    // The callback runs when a walk starts and turns on the busy pointer; KeepAnswering lets the
    // window repaint between folders.
    const Intake intake = IntakeOfFolder(
        folder, *answer, walk, op, 112,
        [&] {
            walked = true;
            SetMousePointer(Pointer::Busy);
        },
        KeepAnswering);
    ShowIntake(intake, *list_, platform_.dialogs, this,
               {.op = &op, .line = 114, .afterDrop = false, .appended = [&] {
                    if (walked) {
                        SetMousePointer(Pointer::Default);
                    }
                }});
}

bool Form1::ListView1_OLEDragOver(const QMimeData* dragData) {
    // One local file URL is enough to accept the drag; a drag holding no local file is refused, as
    // is any drag while joining.
    if (Joining() || dragData == nullptr || !dragData->hasUrls()) {
        return false;
    }
    const QList<QUrl> urls = dragData->urls();
    return std::any_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); });
}

void Form1::ListView1_OLEDragDrop(const QMimeData* dragData) {
    // Checked again because the slot is public and can be reached without the drag-over test.
    if (Joining()) {
        return;
    }
    GuardedOperation op(report_, FormLocation(QStringLiteral("ListView1_OLEDragDrop")));
    GuardedOperation walk(report_, AddFolderLocation(QStringLiteral("GetSubDirectories2016")));
    // The same two reporters as the folder button: the walk's failures go under the folder-walk
    // location, and the intake's are reported as steps 100 and 102 here.
    ShowIntake(IntakeOfUrls(dragData->urls(), walk, op, 100, KeepAnswering), *list_,
               platform_.dialogs, this,
               {.op = &op, .line = 102, .afterDrop = true, .appended = {}});
}

void Form1::PushButton7_Click() {
    if (Joining()) {
        return;
    }
    GuardedOperation op(report_, FormLocation(QStringLiteral("PushButton7_Click")));
    op.Step(100, [&] {
        LoadSampleFiles(*list_, store_, platform_.dialogs, platform_.urls,
                        DataFolder(platform_.paths.programFolder()), this);
    });
}

void Form1::PushButton3_Click() {
    GuardedOperation op(report_, FormLocation(QStringLiteral("PushButton3_Click")));
    if (IsBusy() || Joining()) {
        return;
    }
    op.Step(100, [&] { MoveUp(*list_); });
}

void Form1::PushButton5_Click() {
    GuardedOperation op(report_, FormLocation(QStringLiteral("PushButton5_Click")));
    if (IsBusy() || Joining()) {
        return;
    }
    op.Step(100, [&] { MoveDown(*list_); });
}

void Form1::AddStartFiles(const QStringList& paths, const QStringList& notText) {
    // Called with no step options, unlike the buttons.
    ShowIntake(IntakeOfStartFiles(paths, notText), *list_, platform_.dialogs, this);
}
