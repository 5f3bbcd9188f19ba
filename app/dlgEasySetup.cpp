/*
 * Runs a fixed-size update wizard window, skinned with pictures, whose pages drive an update
 * engine from greeting through copying, shortcuts and connections to the final page. The
 * constructor builds the widgets in CreateComponents, wires them in ConnectEvents, and then runs
 * FormCreate. FormCreate checks for a running client, creates the reporter and the engine, reads
 * the settings and recovers an interrupted run, in that order. Next advances FPageState one step
 * through SetPageState, which does nothing while StartInstall is set during the copy. The engine
 * reports back through TFormReporter, which writes into the window's controls and pumps events
 * through ProcessMessages. One tree serves twice: first it lists the package for shortcuts, then
 * it is reduced to folders for choosing connections.
 */
#include "dlgEasySetup.h"

#include "AppDialogs.h"
#include "Common.SysUtils.h"
#include "FWOpenDirectory.h"
#include "Folders.h"
#include "FormControls.h"
#include "NamedMutex.h"
#include "PathCase.h"
#include "PeVersionInfo.h"
#include "UpdateReporter.h"
#include "UpdateTexts.h"
#include "VVCheckedTreeView.h"
#include "Vv.DocSite.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScreen>
#include <QScrollBar>

#include <cstdlib>
#include <exception>

// The pictures live in a static library, so their registration must be asked for.
static void InitEasySetupResources()
{
    Q_INIT_RESOURCE(EasySetup);
}

namespace {

// Texts of the window.
const QString CaptionText = QStringLiteral("Quorix");
const QString MakerName = QStringLiteral("Quorix");
const QString ProductTitle =
    QStringLiteral("Экспресс обновление программного комплекса ВОРНО - Велта 6");
const QString NextCaption = QStringLiteral("Далее >");
const QString DoneCaption = QStringLiteral("Готово");
const QString CancelCaption = QStringLiteral("Отмена");
const QString ShortCutsCaption =
    QStringLiteral("Выберите файл или папку на которые вы хотели бы создать ярлык:");
const QString ConnectionsCaption =
    QStringLiteral("Выберите папки которые необходимо подключить к Ворно Велте:");
const QString FinishedCaption =
    QStringLiteral("Экспресс установка завершена. Для завершения нажмите кнопку \"Готово\"");
const QString CopyFailedCaption = QStringLiteral(
    "Экспресс установка прервана из-за ошибки. Для завершения нажмите кнопку \"Готово\"");
const QString FinishedWithFailuresCaption =
    QStringLiteral("Экспресс установка завершена с ошибками: не удалось установить файлов: %1.\n"
                   "Для завершения нажмите кнопку \"Готово\"");
const QString CancelledCaption = QStringLiteral(
    "Экспресс установка отменена пользователем. Для завершения нажмите кнопку \"Готово\"");
const QString CopyDoneCaption =
    QStringLiteral("Копирование завершено. Для продолжения нажмите \"Далее>\"");

const QString ClientRunningCaption = QStringLiteral("Внимание !!!");
const QString QuitCaption = QStringLiteral("Завершение программы");
const QString CancelUpdateQuestion = QStringLiteral("Отменить процесс экспресс обновления?");
const QString CloseWizardQuestion = QStringLiteral("Закрыть утилиту экспресс обновления?");

// Builds the greeting shown in memInfo until the run starts, one string per line; CreateComponents
// joins them with newlines. The two counting loops only add blank lines, five each, around a rule
// of 52 '=' characters.
QStringList GreetingLines()
{
    QStringList lines;
    lines << QString()
          << QStringLiteral(
                 "Данное приложение выполнит обновление файлов программного комплекса ВОРНО ")
          << QStringLiteral("Велта.") << QString()
          << QStringLiteral(
                 "Все измененные файлы будут сохранены в резервных копиях во избежании потери ")
          << QStringLiteral("информации.");
    for (int i = 7; i <= 11; ++i)
        lines << QString();
    lines << QString(52, u'=');
    for (int i = 13; i <= 17; ++i)
        lines << QString();
    lines << QStringLiteral("Для начала установки нажмите кнопку \"Далее >\"") << QString()
          << QStringLiteral("Для отмены установки нажмите кнопку \"Отмена\"");
    return lines;
}

// The client's program file inside an installation folder.
const QString ClientProgramInFolder = QStringLiteral("Client/vvelta.exe");

// Tahoma 8 pt where it is installed; otherwise the narrow sans face closest to it. The
// size is fixed in pixels (8 pt at 96 dpi), as the window does not scale with the
// screen density.
QFont FormFont()
{
    const QStringList families = QFontDatabase::families();
    QString family;
    for (const QString &candidate :
         {QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans Condensed"),
          QStringLiteral("DejaVu Sans")}) {
        if (families.contains(candidate, Qt::CaseInsensitive)) {
            family = candidate;
            break;
        }
    }
    QFont font =
        family.isEmpty() ? QFontDatabase::systemFont(QFontDatabase::GeneralFont) : QFont(family);
    font.setPixelSize(11);
    return font;
}

// Only the WindowText role changes, as that is what a QLabel paints its text with. The palette is
// copied, edited and set back because a widget's palette cannot be changed in place.
void SetTextColor(QWidget *widget, const QColor &color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
}

// A label keeps the size of its caption.
void SetCaption(QLabel *label, const QString &caption)
{
    // adjustSize resizes the label after each new caption, so a longer caption is not clipped to
    // the old width.
    label->setText(caption);
    label->adjustSize();
}

} // namespace

// Name of the lock the running client holds; FormCreate only tests whether it exists.
const QString TfrmEasySetup::MutexName = QStringLiteral("VornoVelta_client");
// Besides painting grey captions, this exact color is the disabled marker. IsCancelGrey compares
// lblCancel's text color with it, so any other color counts as enabled.
const QColor TfrmEasySetup::DisabledCaptionColor = QColor(96, 104, 112);

// The order matters: the widgets must exist before ConnectEvents wires them, and FormCreate uses
// tvShortCuts and may show a message box over the window. An empty seams.ProgramFolder falls back
// to the platform's program folder, and either one gets a trailing delimiter.
TfrmEasySetup::TfrmEasySetup(const TEasySetupSeams &seams, QWidget *parent)
    : QWidget(parent,
              Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                  | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      FTerminateProcess(seams.TerminateProcess)
{
    InitEasySetupResources();
    FProgramFolder = IncludeTrailingPathDelimiter(
        seams.ProgramFolder.isEmpty() ? PlatformProgramFolder() : seams.ProgramFolder);
    setObjectName(QStringLiteral("frmEasySetup"));
    setWindowTitle(CaptionText);
    setFont(FormFont());
    setFixedSize(694, 497);
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        // Centres the window on the primary screen; for example, a 1920x1080 screen at 0,0 puts it
        // at (1920-694)/2 = 613, (1080-497)/2 = 291.
        move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
    }
    CreateComponents();
    ConnectEvents();
    FormCreate(this);
}

TfrmEasySetup::~TfrmEasySetup()
{
    FormDestroy(this);
}

// Places every child at fixed pixel positions. A child created later stacks above the ones before
// it, which is why the lower and raise calls come at the end. Image4 and Image5 stay hidden: they
// only hold the released and pressed pictures that SetPicture copies onto the visible buttons,
// Image3 under Next and Image2 under Cancel.
void TfrmEasySetup::CreateComponents()
{
    const QPixmap released(QStringLiteral(":/EasySetup/button_released.png"));
    const QPixmap pressed(QStringLiteral(":/EasySetup/button_pressed.png"));

    QFont boldFont = font();
    boldFont.setBold(true);

    Label1 = new QLabel(MakerName, this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setFont(boldFont);
    SetTextColor(Label1, Qt::white);
    Label1->move(200, 72);
    Label1->adjustSize();

    Label2 = new QLabel(ProductTitle, this);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setFont(boldFont);
    SetTextColor(Label2, Qt::white);
    Label2->move(200, 91);
    Label2->adjustSize();

    Image4 = new TEventLabel(this);
    Image4->setObjectName(QStringLiteral("Image4"));
    Image4->setGeometry(296, 424, 77, 25);
    Image4->setPixmap(released);
    Image4->hide();

    Image5 = new TEventLabel(this);
    Image5->setObjectName(QStringLiteral("Image5"));
    Image5->setGeometry(376, 424, 77, 25);
    Image5->setPixmap(pressed);
    Image5->hide();

    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(0, 0, 694, 497);
    Image1->setPixmap(QPixmap(QStringLiteral(":/EasySetup/background.png")));

    lblNext = new TEventLabel(NextCaption, this);
    lblNext->setObjectName(QStringLiteral("lblNext"));
    lblNext->move(394, 468);
    lblNext->adjustSize();

    lblCancel = new TEventLabel(CancelCaption, this);
    lblCancel->setObjectName(QStringLiteral("lblCancel"));
    lblCancel->move(621, 468);
    lblCancel->adjustSize();

    Image2 = new TEventLabel(this);
    Image2->setObjectName(QStringLiteral("Image2"));
    Image2->setGeometry(602, 462, 77, 25);
    Image2->setPixmap(released);

    Image3 = new TEventLabel(this);
    Image3->setObjectName(QStringLiteral("Image3"));
    Image3->setGeometry(377, 462, 77, 25);
    Image3->setPixmap(released);

    // Shows the greeting; it is read-only and takes no focus, so keys never land in it. CopyData
    // hides it when the copy starts.
    memInfo = new QPlainTextEdit(this);
    memInfo->setObjectName(QStringLiteral("memInfo"));
    memInfo->setGeometry(200, 122, 468, 290);
    memInfo->setReadOnly(true);
    memInfo->setFocusPolicy(Qt::NoFocus);
    memInfo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    {
        QPalette palette = memInfo->palette();
        palette.setColor(QPalette::Base, Qt::white);
        palette.setColor(QPalette::Text, Qt::black);
        memInfo->setPalette(palette);
    }
    memInfo->setPlainText(GreetingLines().join(u'\n'));

    // Overall progress of the run; TFormReporter::OverallProgress resets its range whenever the
    // engine reports Done = 0.
    pbStatus = new QProgressBar(this);
    pbStatus->setObjectName(QStringLiteral("pbStatus"));
    pbStatus->setGeometry(200, 401, 468, 17);
    pbStatus->setTextVisible(false);
    pbStatus->setRange(0, 100);
    pbStatus->setValue(0);
    pbStatus->hide();

    // Shows the engine's status lines, and at the end of the copy page either the copy-done or the
    // copy-failed caption.
    lblStatus = new TPathLabel(this);
    lblStatus->setObjectName(QStringLiteral("lblStatus"));
    lblStatus->setGeometry(200, 382, 468, 13);
    SetTextColor(lblStatus, Qt::white);
    lblStatus->hide();

    // Takes memInfo's place once copying starts, with the engine's log lines appended through
    // AddLogLine.
    memStatus = new TStatusLog(this);
    memStatus->setObjectName(QStringLiteral("memStatus"));
    memStatus->setGeometry(200, 122, 468, 254);
    memStatus->hide();

    // Lists the package's entries for shortcut choices, and after ReduceTreeToFolders only folders
    // and the documentation site for connection choices.
    tvShortCuts = new TVVCheckedTreeView(this);
    tvShortCuts->setObjectName(QStringLiteral("tvShortCuts"));
    tvShortCuts->setGeometry(200, 147, 468, 292);
    tvShortCuts->setIndentation(19);
    tvShortCuts->hide();

    lblShortCuts = new QLabel(ShortCutsCaption, this);
    lblShortCuts->setObjectName(QStringLiteral("lblShortCuts"));
    SetTextColor(lblShortCuts, Qt::white);
    lblShortCuts->move(200, 128);
    lblShortCuts->adjustSize();
    lblShortCuts->hide();

    // Progress of the single file being copied, in percent from 0 to 100.
    pbCurrentProgress = new QProgressBar(this);
    pbCurrentProgress->setObjectName(QStringLiteral("pbCurrentProgress"));
    pbCurrentProgress->setGeometry(200, 424, 468, 17);
    pbCurrentProgress->setTextVisible(false);
    pbCurrentProgress->setRange(0, 100);
    pbCurrentProgress->setValue(0);
    pbCurrentProgress->hide();

    // Its caption may be replaced by the failed, cancelled or failures-counted text before psDone
    // shows it.
    lblFinish = new QLabel(FinishedCaption, this);
    lblFinish->setObjectName(QStringLiteral("lblFinish"));
    SetTextColor(lblFinish, Qt::white);
    lblFinish->move(200, 152);
    lblFinish->adjustSize();
    lblFinish->hide();

    // Folder picker whose change-folder callback allows confirmation only for a folder that holds
    // the client's program file.
    FWOpenDirectory1 = new TFWOpenDirectory(this);
    FWOpenDirectory1->setObjectName(QStringLiteral("FWOpenDirectory1"));
    FWOpenDirectory1->SetStatusText(QStringLiteral("Specify the directory:"));
    // The root of this file system stands where the system drive's root would.
    FWOpenDirectory1->SetStartDir(QStringLiteral("/"));
    FWOpenDirectory1->SetTitle(QStringLiteral("Browse For Folder"));

    // The background lies under everything; the button captions over their pictures.
    Image1->lower();
    lblNext->raise();
    lblCancel->raise();
}

// Connects a TEventLabel signal without arguments to a member handler and passes the sending label
// as Sender, so one handler can tell Image2 from Image3. Every handler call runs inside
// RunHandled.
void TfrmEasySetup::Bind(TEventLabel *control, void (TEventLabel::*event)(), TNotifyHandler handler)
{
    connect(control, event, this,
            [this, control, handler] { RunHandled([&] { (this->*handler)(control); }); });
}

// Same as Bind for the press and release signals, which carry the button, the modifiers and the
// position; one loop connects both.
void TfrmEasySetup::BindMouse(TEventLabel *control, TMouseHandler down, TMouseHandler up)
{
    for (auto [event, handler] :
         {std::pair {&TEventLabel::MouseDown, down}, std::pair {&TEventLabel::MouseUp, up}}) {
        connect(control, event, this,
                [this, control, handler](Qt::MouseButton b, Qt::KeyboardModifiers s, int x, int y) {
                    RunHandled([&] { (this->*handler)(control, b, s, x, y); });
                });
    }
}

void TfrmEasySetup::ConnectEvents()
{
    // Both Next widgets answer Click and DblClick with Image3Click, and both Cancel widgets answer
    // Click with Image2Click. The caption labels' mouse handlers forward to the pictures under
    // them, so pressing a caption animates its button.
    Bind(lblNext, &TEventLabel::Click, &TfrmEasySetup::Image3Click);
    Bind(lblNext, &TEventLabel::DblClick, &TfrmEasySetup::Image3Click);
    BindMouse(lblNext, &TfrmEasySetup::lblNextMouseDown, &TfrmEasySetup::lblNextMouseUp);
    Bind(lblCancel, &TEventLabel::Click, &TfrmEasySetup::Image2Click);
    BindMouse(lblCancel, &TfrmEasySetup::lblCancelMouseDown, &TfrmEasySetup::lblCancelMouseUp);
    Bind(Image2, &TEventLabel::Click, &TfrmEasySetup::Image2Click);
    BindMouse(Image2, &TfrmEasySetup::Image3MouseDown, &TfrmEasySetup::Image3MouseUp);
    Bind(Image3, &TEventLabel::Click, &TfrmEasySetup::Image3Click);
    Bind(Image3, &TEventLabel::DblClick, &TfrmEasySetup::Image3Click);
    BindMouse(Image3, &TfrmEasySetup::Image3MouseDown, &TfrmEasySetup::Image3MouseUp);

    // The tree's check callback may change the new state and whether it spreads to child nodes;
    // tvShortCutsCheck keeps it from spreading.
    tvShortCuts->SetOnCheck([this](TVVCheckedTreeView *sender, QTreeWidgetItem *node,
                                   bool &newState, bool &applyForSubNodes) {
        tvShortCutsCheck(sender, node, newState, applyForSubNodes);
    });
    FWOpenDirectory1->SetOnChangeFolder(
        [this](TFWOpenDirectory *sender, const QString &path, bool &enable) {
            FWOpenDirectory1ChangeFolder(sender, path, enable);
        });
}

// ---------------------------------------------------------------------------------------
// Creation and destruction

void TfrmEasySetup::FormCreate(QObject *)
{
    // The wizard only probes for the client's lock and never holds it itself.
    if (PlatformNamedMutexExists(MutexName)) {
        // When the lock exists, the wizard warns and exits with code 0 through the injected
        // terminate function, or otherwise through std::_Exit, which skips destructors and exit
        // handlers.
        MessageDlg(this, ClientRunningText, ClientRunningCaption, QMessageBox::Warning,
                   QMessageBox::Ok);
        if (FTerminateProcess)
            FTerminateProcess(0);
        else
            std::_Exit(0);
        // Reached only if the injected terminate function returns: no reporter or engine is
        // created, and FCreationStopped records that.
        FCreationStopped = true;
        return;
    }

    FPageState = psHello;
    CloseStatus = false;
    // The reporter comes first because the engine takes it by reference; FormDestroy releases them
    // in the reverse order.
    FReporter = std::make_unique<TFormReporter>(*this);
    FEngine = std::make_unique<TUpdateEngine>(*FReporter, FProgramFolder);

    // ImageListCount records how many images the shared list held before this window added any
    // icons; FormDestroy trims back down to that count.
    ImageListHandle = tvShortCuts->Images();
    ImageListCount = ImageListHandle->Count();

    tvShortCuts->SetCheckBox(true);

    // Loads the settings that IsAutoLink, IsAutoConnection and the dialog switches in SetPageState
    // read later.
    ReadSettings();
    // A run that died (the process killed, the power gone) is undone, or kept, before
    // a new one starts.
    FEngine->RecoverInterrupted();
}

void TfrmEasySetup::FormDestroy(QObject *)
{
    // The engine is released before the reporter it holds a reference to.
    FEngine.reset();
    FReporter.reset();
    // Give back the icons this run added to the image list.
    if (ImageListHandle) {
        // Deletes from the top down to the count saved in FormCreate; for example, with 12 images
        // at creation and 20 now, indexes 19 down to 12 go.
        for (int i = ImageListHandle->Count() - 1; i >= ImageListCount; --i)
            ImageListHandle->Delete(i);
    }
}

// The close is accepted only when FormCloseQuery allows it; an exception from the query is shown
// and the window stays open.
void TfrmEasySetup::closeEvent(QCloseEvent *event)
{
    bool CanClose = false;
    try {
        FormCloseQuery(this, CanClose);
    } catch (const std::exception &e) {
        ShowException(e);
        CanClose = false;
    }
    event->setAccepted(CanClose);
}

void TfrmEasySetup::FormCloseQuery(QObject *Sender, bool &CanClose)
{
    // The close box asks what "Отмена" asks; once the Cancel button is grey it does nothing.
    if (!CloseStatus)
        Image2Click(Sender);
    // CloseStatus is set only by the paths that really mean to close: Yes to the close question,
    // psClose, or a stopped install. The close() each of them calls then passes here without
    // asking again.
    CanClose = CloseStatus;
}

// ---------------------------------------------------------------------------------------
// The image buttons

void TfrmEasySetup::ProcessMessages()
{
    // The copy loops ask for this after every file and every block, thousands of times a
    // second; the window is served (and repainted) at most every few milliseconds, which
    // keeps it just as responsive without painting it thousands of times.
    if (!FMessagesTimer.isValid() || FMessagesTimer.elapsed() >= MessagesInterval) {
        // Serving events here lets clicks on Next and Cancel run in the middle of a copy, which is
        // why SetPageState and the mouse handlers check StartInstall.
        QCoreApplication::processEvents();
        FMessagesTimer.start();
    }
    // The hook runs after each call. The flag stops a hook that calls ProcessMessages itself from
    // recursing, and the catch clears the flag before rethrowing, so a hook that throws is not
    // left disabled.
    if (FProcessMessagesHook && !FInProcessMessagesHook) {
        FInProcessMessagesHook = true;
        try {
            FProcessMessagesHook();
        } catch (...) {
            FInProcessMessagesHook = false;
            throw;
        }
        FInProcessMessagesHook = false;
    }
}

bool TfrmEasySetup::IsCancelGrey() const
{
    // Cancel counts as disabled only while its caption has exactly DisabledCaptionColor; psDone
    // sets that color.
    return lblCancel->palette().color(QPalette::WindowText) == DisabledCaptionColor;
}

void TfrmEasySetup::SetCaptionColor(QLabel *label, const QColor &color)
{
    SetTextColor(label, color);
}

void TfrmEasySetup::SetPicture(TEventLabel *image, const TEventLabel *source)
{
    // repaint draws at once instead of waiting for the event loop, which the copy loops may not
    // reach for a while.
    image->setPixmap(source->pixmap().copy());
    image->repaint();
}

void TfrmEasySetup::Image3MouseDown(QObject *Sender, Qt::MouseButton Button, Qt::KeyboardModifiers,
                                    int, int)
{
    // Shared by Image2 and Image3, which are told apart by Sender's object name. A press that is
    // not a left click, a press on a grey Cancel, or any press during a copy leaves the picture as
    // it is.
    if (Button != Qt::LeftButton)
        return;
    if (Sender->objectName() == QStringLiteral("Image2") && IsCancelGrey())
        return;
    // While files are copied the buttons do not even look pressed.
    if (StartInstall)
        return;
    if (auto *image = qobject_cast<TEventLabel *>(Sender)) {
        SetPicture(image, Image5);
        ProcessMessages();
    }
}

void TfrmEasySetup::Image3MouseUp(QObject *Sender, Qt::MouseButton Button, Qt::KeyboardModifiers,
                                  int, int)
{
    // Puts the released picture back with no state checks, so the pressed look never stays once
    // the button is let go.
    if (Button != Qt::LeftButton)
        return;
    if (auto *image = qobject_cast<TEventLabel *>(Sender)) {
        SetPicture(image, Image4);
        ProcessMessages();
    }
}

void TfrmEasySetup::lblNextMouseDown(QObject *, Qt::MouseButton Button, Qt::KeyboardModifiers Shift,
                                     int X, int Y)
{
    // Passes Image3 as Sender so the picture under the Next caption shows the press.
    Image3MouseDown(Image3, Button, Shift, X, Y);
}

void TfrmEasySetup::lblNextMouseUp(QObject *, Qt::MouseButton Button, Qt::KeyboardModifiers Shift,
                                   int X, int Y)
{
    Image3MouseUp(Image3, Button, Shift, X, Y);
}

void TfrmEasySetup::lblCancelMouseDown(QObject *, Qt::MouseButton Button,
                                       Qt::KeyboardModifiers Shift, int X, int Y)
{
    // Passes Image2 as Sender, so the grey-Cancel check in Image3MouseDown applies to the caption
    // too.
    Image3MouseDown(Image2, Button, Shift, X, Y);
}

void TfrmEasySetup::lblCancelMouseUp(QObject *, Qt::MouseButton Button, Qt::KeyboardModifiers Shift,
                                     int X, int Y)
{
    Image3MouseUp(Image2, Button, Shift, X, Y);
}

void TfrmEasySetup::Image3Click(QObject *)
{
    // The released picture is put back first, because the page change below may run the whole copy
    // before it returns.
    Image3MouseUp(Image3, Qt::LeftButton, Qt::NoModifier, 0, 0);
    // Moves FPageState to the next TPageState value. SetPageState ignores the move while a copy
    // runs, and no step is taken from psClose or beyond.
    if (FPageState >= psClose)
        return;
    SetPageState(TPageState(int(FPageState) + 1));
}

void TfrmEasySetup::Image2Click(QObject *)
{
    // A grey Cancel ignores the click; this also makes the window's close box do nothing on the
    // final page.
    if (IsCancelGrey())
        return;
    // During a copy, or on the shortcuts page, Yes stops the engine, and on those two pages it
    // also restores the backed-up files and shows the cancelled caption. With StartInstall set on
    // any other page, Yes only stops the engine.
    if (StartInstall || FPageState == psCopyData || FPageState == psShortCuts) {
        if (MessageDlg(this, CancelUpdateQuestion, QuitCaption, QMessageBox::Question,
                       QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
            != QMessageBox::Yes)
            return;
        FEngine->Cancel();
        if (FPageState == psCopyData || FPageState == psShortCuts) {
            RestoreData();
            memStatus->hide();
            lblStatus->hide();
            SetCaption(lblFinish, CancelledCaption);
            // Refused while the copy phase runs: its end restores again and closes.
            SetPageState(psConnections);
        }
        return;
    }
    // On the remaining pages, Yes closes the window and No leaves it open.
    if (MessageDlg(this, CloseWizardQuestion, QuitCaption, QMessageBox::Question,
                   QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        == QMessageBox::Yes) {
        CloseStatus = true;
        close();
    }
}

void TfrmEasySetup::tvShortCutsCheck(TVVCheckedTreeView *, QTreeWidgetItem *, bool &,
                                     bool &ApplyForSubNodes)
{
    // A click toggles the clicked node only.
    ApplyForSubNodes = false;
}

void TfrmEasySetup::FWOpenDirectory1ChangeFolder(TFWOpenDirectory *, const QString &Path,
                                                 bool &EnableButton)
{
    // The client's program file may be spelled in any letter case on this file system.
    EnableButton =
        FileExistsIgnoringCase(IncludeTrailingPathDelimiter(Path), ClientProgramInFolder);
}

// ---------------------------------------------------------------------------------------
// Page flow

void TfrmEasySetup::SetPageState(TPageState Value)
{
    // Every call returns at once while StartInstall is set. Paths inside CopyData therefore clear
    // StartInstall before they call SetPageState themselves; otherwise their page change would be
    // ignored.
    if (StartInstall)
        return;
    FPageState = Value;
    switch (Value) {
    case psHello:
        StartInstall = false;
        break;

    // StartInstall stays set for the whole copy, so neither Next nor a nested page change can
    // interrupt it. An error from CopyData is kept and rethrown only after the page has been put
    // in order.
    case psCopyData: {
        StartInstall = true;
        std::exception_ptr error;
        try {
            CopyData();
        } catch (...) {
            error = std::current_exception();
        }
        try {
            // A stop requested during the copy restores the backed-up files and closes the window,
            // which CloseStatus lets through unasked.
            if (BreakInstall()) {
                memStatus->append(RestoringLine);
                ProcessMessages();
                RestoreData();
                CloseStatus = true;
                close();
            }
        } catch (...) {
            // Only the first error is kept; a second one thrown while restoring is dropped.
            if (!error)
                error = std::current_exception();
        }
        // The page is completed whatever happened above, so the wizard never stays
        // locked in the copy phase.
        SetCaptionColor(lblNext, QApplication::palette().color(QPalette::WindowText));
        pbStatus->hide();
        pbCurrentProgress->hide();
        // An error that ended the copy phase ends the update: no shortcuts to files that
        // may not be there, no connections registered.
        if (error && !BreakInstall()) {
            // For example, a copy that throws without any stop being requested sets FCopyAborted.
            // The shortcuts page then goes straight to psDone, where no connections are
            // registered.
            FCopyAborted = true;
            SetCaption(lblFinish, CopyFailedCaption);
        }
        lblStatus->setText(FCopyAborted ? CopyFailedCaption : CopyDoneCaption);
        StartInstall = false;
        // The error goes on to the caller only after StartInstall has been cleared, so the wizard
        // can still move on.
        if (error)
            std::rethrow_exception(error);
        break;
    }

    case psShortCuts:
        // An aborted copy skips the shortcuts and connections pages entirely.
        if (FCopyAborted) {
            memStatus->hide();
            lblStatus->hide();
            SetPageState(psDone);
            break;
        }
        lblShortCuts->show();
        memStatus->hide();
        lblStatus->hide();
        // With the links dialog switched off, shortcuts are made at once from the automatic checks
        // that ScanFolder set.
        if (FEngine->Settings().ShowLinksDialog)
            tvShortCuts->show();
        else
            SetPageState(psConnections);
        break;

    case psConnections: {
        SetCaption(lblShortCuts, ConnectionsCaption);
        // The shortcuts are made from the checks the shortcuts page left, before the tree is
        // reduced to folders. The site node is added after that reduction, so the reduction never
        // removes it; its check comes from IsAutoConnection.
        CreateShortCuts();
        auto *siteNode = new QTreeWidgetItem(QStringList {DocSiteHost});
        tvShortCuts->addTopLevelItem(siteNode);
        tvShortCuts->SetChecked(siteNode, IsAutoConnection(DocSiteHost), true);
        if (FEngine->Settings().ShowConnectionsDialog)
            tvShortCuts->show();
        else
            SetPageState(psDone);
        break;
    }

    // Registers the checked connections unless the copy was aborted, and then lets the engine
    // finish the run.
    case psDone:
        tvShortCuts->hide();
        lblShortCuts->hide();
        if (!FCopyAborted)
            RegisterConnections();
        FEngine->FinishRun();
        // Files that could not be installed are told, with their count.
        if (lblFinish->text() == FinishedCaption && FEngine->FailedFiles() > 0)
            SetCaption(lblFinish, FinishedWithFailuresCaption.arg(FEngine->FailedFiles()));
        // Greying Cancel disables it and the close box. The Next caption becomes the Done text,
        // and the next Next click advances to psClose.
        SetCaptionColor(lblCancel, DisabledCaptionColor);
        SetCaption(lblNext, DoneCaption);
        lblFinish->show();
        break;

    case psClose:
        // CloseStatus lets close() pass FormCloseQuery without the close question.
        CloseStatus = true;
        close();
        break;
    }
}

// ---------------------------------------------------------------------------------------
// Package settings

void TfrmEasySetup::ReadSettings()
{
    // Reads the package settings into the engine; the automatic-link and automatic-connection
    // answers below come from them.
    FEngine->ReadSettings();
}

bool TfrmEasySetup::IsAutoLink(const QString &Value) const
{
    return FEngine->Settings().IsAutoLink(Value);
}

bool TfrmEasySetup::IsAutoConnection(const QString &Value) const
{
    return FEngine->Settings().IsAutoConnection(Value);
}

// ---------------------------------------------------------------------------------------
// The update run

namespace {

const QString PreparingCaption = QStringLiteral("Подготовка к работе");
const QString NoClientCaption = QStringLiteral("Ошибка.");
const QString InterruptedRunQuestion =
    QStringLiteral("Предыдущее экспресс обновление было прервано и не завершено.\n"
                   "Вернуть файлы, измененные им, из резервной копии?\n\n"
                   "Да - вернуть прежние файлы, Нет - оставить файлы как есть.");
const QString InterruptedRunCaption = QStringLiteral("Внимание !!!");
const QString NoJournalQuestion =
    QStringLiteral("Не удалось создать журнал обновления в папке \"%1\": %2.\n"
                   "Без него обновление, прерванное сбоем или отключением питания, нельзя "
                   "будет отменить.\n\n"
                   "Выполнить обновление без защиты от прерывания?");

} // namespace

// The engine's reports, shown in the window's controls.
class TfrmEasySetup::TFormReporter : public IUpdateReporter
{
public:
    // Forwards the engine's reports to the form's widgets and dialogs. It holds a reference to the
    // form, which owns it through FReporter and releases it in FormDestroy.
    explicit TFormReporter(TfrmEasySetup &Form) : F(Form) { }

    void LogLine(const QString &Line) override { F.AddLogLine(Line); }
    void Message(const QString &Text) override { ShowMessage(Text); }
    void Status(const QString &Text) override { F.lblStatus->setText(Text); }
    // Done = 0 starts a new count: the range becomes 0 to Total, with a floor of 1, so Total = 0
    // gives 0..1 and not a busy bar. Each later report sets the bar and keeps the log scrolled to
    // its last line.
    void OverallProgress(int Done, int Total) override
    {
        if (Done == 0) {
            // A bar whose maximum is 0 would run as a busy indicator.
            F.pbStatus->setRange(0, qMax(Total, 1));
            F.pbStatus->setValue(0);
            return;
        }
        F.pbStatus->setValue(Done);
        QScrollBar *bar = F.memStatus->verticalScrollBar();
        for (int twice = 0; twice < 2; ++twice)
            bar->setValue(bar->maximum());
    }
    void FileProgress(int Percent) override { F.pbCurrentProgress->setValue(Percent); }
    // Lets the engine keep the window served during long work.
    void Yield() override { F.ProcessMessages(); }
    // Yes, the default, asks the engine to restore the files an interrupted run changed; No leaves
    // them as they are.
    bool AskRollBackInterrupted(const QString &) override
    {
        return MessageDlg(&F, InterruptedRunQuestion, InterruptedRunCaption, QMessageBox::Question,
                          QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes)
            == QMessageBox::Yes;
    }
    // %1 receives the folder and %2 the reason; the default answer is No, which refuses to update
    // without a journal.
    bool AskUpdateWithoutJournal(const QString &Folder, const QString &Reason) override
    {
        return MessageDlg(&F, NoJournalQuestion.arg(Folder, Reason), InterruptedRunCaption,
                          QMessageBox::Warning, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
            == QMessageBox::Yes;
    }

private:
    TfrmEasySetup &F;
};

void TfrmEasySetup::AddLogLine(const QString &Line)
{
    memStatus->append(Line);
}

// The checks run in order: a package exists, the package is accepted, the client is found. Only
// then does the working area appear, the backup folders get their names, the package is scanned,
// the extensions are merged, and the files are copied.
void TfrmEasySetup::CopyData()
{
    lblStatus->setText(PreparingCaption);
    FEngine->SetBreakInstall(false);
    memInfo->hide();

    // Without a package there is nothing to install: the run ends as after an error,
    // having changed nothing (no connections are registered either). A package that is
    // not what its maker signed ends it the same way.
    const auto endAsAfterError = [this](const QString &text) {
        // Clears StartInstall before SetPageState(psDone), which would otherwise be ignored.
        // FPageState then ends at psDone while the psCopyData case of SetPageState finishes around
        // it.
        MessageDlg(this, text, NoClientCaption, QMessageBox::NoIcon, QMessageBox::Ok);
        StartInstall = false;
        FCopyAborted = true;
        memStatus->hide();
        lblStatus->hide();
        SetCaption(lblFinish, CopyFailedCaption);
        SetPageState(psDone);
    };
    if (!FEngine->HasPackage()) {
        endAsAfterError(NoPackageText.arg(EscapeControlChars(FProgramFolder)));
        return;
    }
    // An empty text from CheckPackage means the package is accepted; any other text is the reason
    // shown to the user.
    if (const QString refused = FEngine->CheckPackage(); !refused.isEmpty()) {
        endAsAfterError(refused);
        return;
    }

    // Unlike the two checks above, a missing client leaves FCopyAborted unset, so the flow goes on
    // to the connections page and psDone still registers connections.
    if (!FEngine->DetectClient()) {
        MessageDlg(this, NoClientText, NoClientCaption, QMessageBox::NoIcon, QMessageBox::Ok);
        StartInstall = false;
        memStatus->hide();
        lblStatus->hide();
        SetCaption(lblFinish, CopyFailedCaption);
        SetPageState(psConnections);
        return;
    }

    memStatus->show();
    lblStatus->show();
    pbStatus->show();
    pbCurrentProgress->show();
    // Grey only marks Next as busy; what actually blocks it during the copy is the StartInstall
    // guard in SetPageState.
    SetCaptionColor(lblNext, DisabledCaptionColor);

    FEngine->NameBackupFolders();

    // The working area shows before the package is listed, which may take a while.
    ProcessMessages();
    // A stop requested while events were served above ends the copy before the package is scanned.
    if (BreakInstall())
        return;

    ScanFolder();
    if (tvShortCuts->topLevelItemCount() > 0)
        tvShortCuts->scrollToItem(tvShortCuts->topLevelItem(0), QAbstractItemView::PositionAtTop);

    MergeExternalFileExts();

    FEngine->CopyFiles();
}

QString TfrmEasySetup::PackageRoot(int TreeTag) const
{
    return FEngine->PackageRoot(TreeTag);
}

void TfrmEasySetup::ScanFolder()
{
    // Only entries with TreeTag 1 become nodes. nodes runs parallel to Entries, so a parent must
    // come before its children. An entry whose parent has no node, or whose parent index is
    // negative, lands at the top level.
    FEngine->ScanPackage();
    // The document tree's entries become the nodes of the shortcuts tree: in each folder
    // the sub-folders go in front of what the folder holds already, the files after it.
    const QList<TPackageEntry> &entries = FEngine->Entries();
    std::vector<QTreeWidgetItem *> nodes(entries.size(), nullptr);
    for (int i = 0; i < entries.size(); ++i) {
        const TPackageEntry &entry = entries.at(i);
        if (entry.TreeTag != 1)
            continue;
        auto *node = new QTreeWidgetItem(QStringList {entry.Name});
        QTreeWidgetItem *parent = entry.Parent >= 0 ? nodes[entry.Parent] : nullptr;
        // Folders go in at position 0, so sibling folders appear in reverse order: A then B show
        // as B, A. Files are appended in their order.
        if (entry.IsFolder) {
            if (parent)
                parent->insertChild(0, node);
            else
                tvShortCuts->insertTopLevelItem(0, node);
        } else {
            if (parent)
                parent->addChild(node);
            else
                tvShortCuts->addTopLevelItem(node);
        }
        const int icon = GetIconIndex(entry.Source);
        tvShortCuts->SetImageIndex(node, icon);
        tvShortCuts->SetSelectedIndex(node, icon);
        // The entry's index is stored as node data; NodeEntry reads it back later.
        TVVCheckedTreeView::SetNodeData(node, i);
        // A folder's key gets a trailing "/", so folder "Docs" is looked up as "Docs/" and file
        // "Docs/a.txt" as it is.
        if (IsAutoLink(entry.RelPath + (entry.IsFolder ? QStringLiteral("/") : QString()))) {
            tvShortCuts->SetChecked(node, true, true);
            tvShortCuts->ExpandWithParents(node);
        }
        nodes[i] = node;
    }
}

// Returns an index into the shared image list, adding images to it as needed.
int TfrmEasySetup::GetIconIndex(const QString &Path)
{
    const QFileInfo info(Path);
    // A program file shows its own icon; only the exact lower-case extension counts.
    if (!info.isDir() && Path.endsWith(QStringLiteral(".exe"))) {
        QByteArray ico;
        QPixmap picture;
        if (PlatformReadPeIcon(Path, ico) && picture.loadFromData(ico, "ICO"))
            return ImageListHandle->Add(QIcon(picture));
    }
    // Otherwise one image per kind of item, from the icon theme.
    const QString kind =
        info.isDir() ? QStringLiteral("/") : QStringLiteral("*.") + info.suffix().toLower();
    const auto known = FIconIndexes.constFind(kind);
    if (known != FIconIndexes.constEnd())
        return known.value();
    const QFileIconProvider provider;
    const int index = ImageListHandle->Add(provider.icon(info));
    FIconIndexes.insert(kind, index);
    return index;
}

void TfrmEasySetup::MergeExternalFileExts()
{
    FEngine->MergeExternalFileExts();
}

// Copies a single file through the engine; the engine's answer is returned as it is.
bool TfrmEasySetup::CopyFileMapped(const QString &Source, const QString &Dest)
{
    return FEngine->CopyFile(Source, Dest);
}

void TfrmEasySetup::RestoreData()
{
    // Does nothing when no engine exists, as after FormCreate stopped early.
    if (FEngine)
        FEngine->RestoreData();
}

// The rethrow comes only after the reduction, so even a failed shortcut run leaves a tree of
// folders only.
void TfrmEasySetup::CreateShortCuts()
{
    // The tree is reduced to the folders the package checks for a connection whatever
    // befalls the shortcuts: a node checked for a shortcut must never be registered.
    try {
        CreateShortCutsForCheckedNodes();
    } catch (...) {
        ReduceTreeToFolders();
        throw;
    }
    ReduceTreeToFolders();
}

void TfrmEasySetup::CreateShortCutsForCheckedNodes()
{
    QList<int> checked;
    // Collects the entry indexes of the checked nodes; a node without a valid entry is skipped.
    for (QTreeWidgetItem *node : tvShortCuts->Nodes()) {
        const int index = NodeEntry(node);
        if (index >= 0 && tvShortCuts->GetChecked(node))
            checked.append(index);
    }
    FEngine->CreateShortCuts(checked);
}

// ---------------------------------------------------------------------------------------
// Connections

int TfrmEasySetup::NodeEntry(const QTreeWidgetItem *Node) const
{
    // Returns -1 when the node data is not an int or lies outside Entries; for example, the site
    // node added in psConnections was given no entry index.
    bool ok = false;
    const int index = TVVCheckedTreeView::NodeData(Node).toInt(&ok);
    if (!ok || index < 0 || index >= FEngine->Entries().size())
        return -1;
    return index;
}

void TfrmEasySetup::ReduceTreeToFolders()
{
    // Collapses the tree under its first top-level node before the checks are reset.
    if (tvShortCuts->topLevelItemCount() > 0)
        tvShortCuts->CollapseWithChildren(tvShortCuts->topLevelItem(0));
    // From the last node up: a node's descendants follow it in index order, so they are
    // done before the node itself may be deleted with them.
    const std::vector<QTreeWidgetItem *> nodes = tvShortCuts->Nodes();
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
        QTreeWidgetItem *node = *it;
        const int index = NodeEntry(node);
        if (index < 0)
            continue;
        // Each node's check is replaced by the package's automatic-connection answer for its
        // target path with a trailing delimiter, so the shortcut checks never carry over.
        const bool Checked =
            IsAutoConnection(IncludeTrailingPathDelimiter(FEngine->EntryPath(index)));
        tvShortCuts->SetChecked(node, Checked, false);
        // Only files that were installed leave the list: one whose copy failed stays,
        // and registers nothing, as it is not a folder.
        if (QFileInfo(FEngine->EntryTarget(index)).isFile())
            delete node;
        else if (Checked)
            tvShortCuts->ExpandWithParents(node);
    }
}

void TfrmEasySetup::RegisterConnections()
{
    // The site node is recognised by its text ignoring letter case, and is sent as the engine's
    // DocSiteEntry marker. Any other checked node is sent as its entry index.
    QList<int> checked;
    for (QTreeWidgetItem *node : tvShortCuts->Nodes()) {
        if (!tvShortCuts->GetChecked(node))
            continue;
        if (SameText(node->text(0), DocSiteHost)) {
            checked.append(TUpdateEngine::DocSiteEntry);
            continue;
        }
        const int index = NodeEntry(node);
        if (index >= 0)
            checked.append(index);
    }
    FEngine->RegisterConnections(checked);
}
