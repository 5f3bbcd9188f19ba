#include "dlgEasySetup.h"

#include "AppDialogs.h"
#include "Common.SysUtils.h"
#include "Common.XMLUtils.h"
#include "FWOpenDirectory.h"
#include "FormControls.h"
#include "IniReader.h"
#include "NamedMutex.h"
#include "PathCase.h"
#include "PeVersionInfo.h"
#include "ShellLink.h"
#include "Folders.h"
#include "SysInfo.Core.Velta6.h"
#include "VVCheckedTreeView.h"
#include "Vv.DocSite.h"
#include "Vv_Storage.ConnectionPool.h"
#include "Vv_Storage.FileSystemConnection.h"
#include "Vv_VeltaStorage.WebDAV.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScreen>
#include <QScrollBar>

#include <cerrno>
#include <cmath>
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
const QString CancelledCaption = QStringLiteral(
    "Экспресс установка отменена пользователем. Для завершения нажмите кнопку \"Готово\"");
const QString CopyDoneCaption =
    QStringLiteral("Копирование завершено. Для продолжения нажмите \"Далее>\"");
const QString RestoringLine = QStringLiteral("Произвожу процесс восстановления данных.");

const QString ClientRunningText =
    QStringLiteral("Для установки обновления , необходимо завершить работу клиента Ворно Велты.");
const QString ClientRunningCaption = QStringLiteral("Внимание !!!");
const QString QuitCaption = QStringLiteral("Завершение программы");
const QString CancelUpdateQuestion = QStringLiteral("Отменить процесс экспресс обновления?");
const QString CloseWizardQuestion = QStringLiteral("Закрыть утилиту экспресс обновления?");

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

// The package: settings file and document tree beside the program file. Relative paths
// here use "/"; the settings file writes them with "\".
const QString SettingsFileName = QStringLiteral("settings.ini");
const QString DocumentRoot = QStringLiteral("QuorixData/Ворно-Велта/");
const QString ClientProgramInFolder = QStringLiteral("Client/vvelta.exe");

QString FromSettingsPath(const QString &value)
{
    QString path = value;
    path.replace(u'\\', u'/');
    return path;
}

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

void SetTextColor(QWidget *widget, const QColor &color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
}

// A label keeps the size of its caption.
void SetCaption(QLabel *label, const QString &caption)
{
    label->setText(caption);
    label->adjustSize();
}

} // namespace

const QString TfrmEasySetup::MutexName = QStringLiteral("VornoVelta_client");
const QColor TfrmEasySetup::DisabledCaptionColor = QColor(96, 104, 112);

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

    pbStatus = new QProgressBar(this);
    pbStatus->setObjectName(QStringLiteral("pbStatus"));
    pbStatus->setGeometry(200, 401, 468, 17);
    pbStatus->setTextVisible(false);
    pbStatus->setRange(0, 100);
    pbStatus->setValue(0);
    pbStatus->hide();

    lblStatus = new TPathLabel(this);
    lblStatus->setObjectName(QStringLiteral("lblStatus"));
    lblStatus->setGeometry(200, 382, 468, 13);
    SetTextColor(lblStatus, Qt::white);
    lblStatus->hide();

    memStatus = new TStatusLog(this);
    memStatus->setObjectName(QStringLiteral("memStatus"));
    memStatus->setGeometry(200, 122, 468, 254);
    memStatus->hide();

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

    pbCurrentProgress = new QProgressBar(this);
    pbCurrentProgress->setObjectName(QStringLiteral("pbCurrentProgress"));
    pbCurrentProgress->setGeometry(200, 424, 468, 17);
    pbCurrentProgress->setTextVisible(false);
    pbCurrentProgress->setRange(0, 100);
    pbCurrentProgress->setValue(0);
    pbCurrentProgress->hide();

    lblFinish = new QLabel(FinishedCaption, this);
    lblFinish->setObjectName(QStringLiteral("lblFinish"));
    SetTextColor(lblFinish, Qt::white);
    lblFinish->move(200, 152);
    lblFinish->adjustSize();
    lblFinish->hide();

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

void TfrmEasySetup::Bind(TEventLabel *control, void (TEventLabel::*event)(), TNotifyHandler handler)
{
    connect(control, event, this,
            [this, control, handler] { RunHandled([&] { (this->*handler)(control); }); });
}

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
        MessageDlg(this, ClientRunningText, ClientRunningCaption, QMessageBox::Warning,
                   QMessageBox::Ok);
        if (FTerminateProcess)
            FTerminateProcess(0);
        else
            std::_Exit(0);
        FCreationStopped = true;
        return;
    }

    FPageState = psHello;
    CloseStatus = false;
    DataList = std::make_unique<TStringList>();

    ImageListHandle = tvShortCuts->Images();
    ImageListCount = ImageListHandle->Count();

    tvShortCuts->SetCheckBox(true);

    AutoLinks = std::make_unique<TStringList>();
    ShortCutList = std::make_unique<TStringList>();
    AutoConnections = std::make_unique<TStringList>();

    ReadSettings();
}

void TfrmEasySetup::FormDestroy(QObject *)
{
    AutoConnections.reset();
    ShortCutList.reset();
    AutoLinks.reset();
    DataList.reset();
    // Give back the icons this run added to the image list.
    if (ImageListHandle) {
        for (int i = ImageListHandle->Count() - 1; i >= ImageListCount; --i)
            ImageListHandle->Delete(i);
    }
}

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
        QCoreApplication::processEvents();
        FMessagesTimer.start();
    }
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
    return lblCancel->palette().color(QPalette::WindowText) == DisabledCaptionColor;
}

void TfrmEasySetup::SetCaptionColor(QLabel *label, const QColor &color)
{
    SetTextColor(label, color);
}

void TfrmEasySetup::SetPicture(TEventLabel *image, const TEventLabel *source)
{
    image->setPixmap(source->pixmap().copy());
    image->repaint();
}

void TfrmEasySetup::Image3MouseDown(QObject *Sender, Qt::MouseButton Button, Qt::KeyboardModifiers,
                                    int, int)
{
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
    Image3MouseDown(Image2, Button, Shift, X, Y);
}

void TfrmEasySetup::lblCancelMouseUp(QObject *, Qt::MouseButton Button, Qt::KeyboardModifiers Shift,
                                     int X, int Y)
{
    Image3MouseUp(Image2, Button, Shift, X, Y);
}

void TfrmEasySetup::Image3Click(QObject *)
{
    Image3MouseUp(Image3, Qt::LeftButton, Qt::NoModifier, 0, 0);
    if (FPageState >= psClose)
        return;
    SetPageState(TPageState(int(FPageState) + 1));
}

void TfrmEasySetup::Image2Click(QObject *)
{
    if (IsCancelGrey())
        return;
    if (StartInstall || FPageState == psCopyData || FPageState == psShortCuts) {
        if (MessageDlg(this, CancelUpdateQuestion, QuitCaption, QMessageBox::Question,
                       QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
            != QMessageBox::Yes)
            return;
        BreakInstall = true;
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
    if (StartInstall)
        return;
    FPageState = Value;
    switch (Value) {
    case psHello:
        StartInstall = false;
        break;

    case psCopyData: {
        StartInstall = true;
        std::exception_ptr error;
        try {
            CopyData();
        } catch (...) {
            error = std::current_exception();
        }
        try {
            if (BreakInstall) {
                memStatus->append(RestoringLine);
                ProcessMessages();
                RestoreData();
                CloseStatus = true;
                close();
            }
        } catch (...) {
            if (!error)
                error = std::current_exception();
        }
        // The page is completed whatever happened above, so the wizard never stays
        // locked in the copy phase.
        SetCaptionColor(lblNext, QApplication::palette().color(QPalette::WindowText));
        pbStatus->hide();
        pbCurrentProgress->hide();
        lblStatus->setText(CopyDoneCaption);
        StartInstall = false;
        if (error)
            std::rethrow_exception(error);
        break;
    }

    case psShortCuts:
        lblShortCuts->show();
        memStatus->hide();
        lblStatus->hide();
        if (ShowLinksDialog)
            tvShortCuts->show();
        else
            SetPageState(psConnections);
        break;

    case psConnections: {
        SetCaption(lblShortCuts, ConnectionsCaption);
        CreateShortCuts();
        auto *siteNode = new QTreeWidgetItem(QStringList {DocSiteHost});
        tvShortCuts->addTopLevelItem(siteNode);
        tvShortCuts->SetChecked(siteNode, IsAutoConnection(DocSiteHost), true);
        if (ShowConnectionsDialog)
            tvShortCuts->show();
        else
            SetPageState(psDone);
        break;
    }

    case psDone:
        tvShortCuts->hide();
        lblShortCuts->hide();
        RegisterConnections();
        SetCaptionColor(lblCancel, DisabledCaptionColor);
        SetCaption(lblNext, DoneCaption);
        lblFinish->show();
        break;

    case psClose:
        CloseStatus = true;
        close();
        break;
    }
}

// ---------------------------------------------------------------------------------------
// Package settings

void TfrmEasySetup::ReadSettings()
{
    ShowLinksDialog = true;
    ShowConnectionsDialog = true;

    // Names beside the program file are matched regardless of letter case, as the
    // package was made for a file system that ignores it.
    const QString settingsPath = FindPathIgnoringCase(FProgramFolder, SettingsFileName);
    if (settingsPath.isEmpty() || !QFileInfo(settingsPath).isFile())
        return;

    TIniReader ini;
    try {
        ini.LoadFromFile(settingsPath);
    } catch (const EIniFileError &e) {
        // An unreadable settings file counts as none: nothing is reported to the user.
        qWarning("%s", qUtf8Printable(e.Message()));
        return;
    }

    ShowLinksDialog = ini.ReadBool(QStringLiteral("links"), QStringLiteral("showdialog"), true);
    ShowConnectionsDialog =
        ini.ReadBool(QStringLiteral("connections"), QStringLiteral("showdialog"), true);

    // Each key's own value counts, so a key name written twice keeps both values.
    const QList<TIniReader::TEntry> links = ini.ReadSectionValues(QStringLiteral("links"));
    AutoLinks->Clear();
    for (const TIniReader::TEntry &entry : links)
        AutoLinks->Add(entry.Key);
    for (int i = AutoLinks->Count() - 1; i >= 0; --i) {
        const QString value = FromSettingsPath(links.at(i).Value);
        if (FileExistsIgnoringCase(FProgramFolder, DocumentRoot + value))
            AutoLinks->SetStrings(i, value);
        else if (FolderExistsIgnoringCase(FProgramFolder,
                                          DocumentRoot + IncludeTrailingPathDelimiter(value)))
            AutoLinks->SetStrings(i, IncludeTrailingPathDelimiter(value));
        else
            AutoLinks->Delete(i);
    }

    const QList<TIniReader::TEntry> connections =
        ini.ReadSectionValues(QStringLiteral("connections"));
    AutoConnections->Clear();
    for (const TIniReader::TEntry &entry : connections)
        AutoConnections->Add(entry.Key);
    for (int i = AutoConnections->Count() - 1; i >= 0; --i) {
        QString value = connections.at(i).Value;
        const bool isSite = SameText(value, DocSiteHost);
        if (!isSite)
            value = FromSettingsPath(value);
        if (!value.isEmpty() && !isSite)
            value = IncludeTrailingPathDelimiter(value);
        if (isSite)
            AutoConnections->SetStrings(i, value);
        else if (FolderExistsIgnoringCase(FProgramFolder,
                                          DocumentRoot + IncludeTrailingPathDelimiter(value)))
            AutoConnections->SetStrings(i, value);
        else
            AutoConnections->Delete(i);
    }

    ExternalFileExts = ini.ReadString(QStringLiteral("CommonSettings.XML"),
                                      QStringLiteral("ExternalFileExts"), QString());
}

bool TfrmEasySetup::IsAutoLink(const QString &Value) const
{
    for (int i = 0; i < AutoLinks->Count(); ++i) {
        if (AutoLinks->Strings(i) == Value)
            return true;
    }
    return false;
}

bool TfrmEasySetup::IsAutoConnection(const QString &Value) const
{
    for (int i = 0; i < AutoConnections->Count(); ++i) {
        if (AutoConnections->Strings(i) == Value)
            return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------
// The update run

namespace {

const QString ClientTree = QStringLiteral("QuorixData/Client/");
const QString BackupFolderName = QStringLiteral("ZudozevAzidud/");
const QString LinkNameFile = QStringLiteral("linkname.txt");
// DataList keeps relative paths of at most this many characters.
constexpr qsizetype MaxRelativePath = 260;

const QString PreparingCaption = QStringLiteral("Подготовка к работе");
const QString NoClientText =
    QStringLiteral("Не удалось обнаружить установленную версию ВОРНО Велты версии 6.0");
const QString NoClientCaption = QStringLiteral("Ошибка.");
const QString CopyFailedCaption = QStringLiteral(
    "Экспресс установка прервана из-за ошибки. Для завершения нажмите кнопку \"Готово\"");
const QString AllUpdatedLine = QStringLiteral("Все файлы обновлены.");
const QString UpdatedCountLine = QStringLiteral("Количество обновленных файлов: ");
const QString ContinueLine = QStringLiteral("Для продолжения нажмите \"Далее>\"");
const QString RestoreFailedText =
    QStringLiteral("Не удалось вернуть из резервной копии следующие файлы:");
const QString BadLinkNameText = QStringLiteral("Недопустимое имя ярлыка: \"%1\"");
const QString NoDesktopText = QStringLiteral("Не удалось определить папку рабочего стола");

QString Quoted(const QString &s)
{
    return u'"' + s + u'"';
}

QString FolderCreatedLine(const QString &folder)
{
    return QStringLiteral("Создана директория ") + Quoted(folder);
}

QString BackedUpLine(const QString &name)
{
    return QStringLiteral("Файл ") + Quoted(name) + QStringLiteral(" сохранен в бэкапе.");
}

QString BackupFailedLine(const QString &name)
{
    return QStringLiteral("Ошибка создания резервной копии ") + Quoted(name);
}

QString UpdatedLine(const QString &name)
{
    return QStringLiteral("Файл ") + Quoted(name) + QStringLiteral(" обновлен.");
}

QString AddedLine(const QString &name)
{
    return QStringLiteral("Файл ") + Quoted(name) + QStringLiteral(" добавлен.");
}

QString CopyFailedLine(const QString &name)
{
    return QStringLiteral("Ошибка обновления файла: ") + Quoted(name);
}

// The folder part of a path, up to and including its last "/".
QString FolderPart(const QString &path)
{
    return path.left(path.lastIndexOf(u'/') + 1);
}

// text without blanks and control characters at both ends.
QString TrimBlanks(const QString &text)
{
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && text.at(first).unicode() <= 0x20)
        ++first;
    while (last > first && text.at(last - 1).unicode() <= 0x20)
        --last;
    return text.mid(first, last - first);
}

// The system's text for an error code without the full stop and line breaks at its end.
QString LastErrorText(int errorCode)
{
    QString text = SysErrorMessage(errorCode);
    while (!text.isEmpty()
           && (text.endsWith(u' ') || text.endsWith(u'\r') || text.endsWith(u'\n')
               || text.endsWith(u'.')))
        text.chop(1);
    return text;
}

QString BlockFailureText(int errorCode, quint64 position, quint64 block, quint64 blockSize,
                         quint64 size)
{
    return QStringList {LastErrorText(errorCode),
                        QStringLiteral("Текущая позиция = ") + QString::number(position),
                        QStringLiteral("размер текущего блока = ") + QString::number(block),
                        QStringLiteral("Общий размер блока = ") + QString::number(blockSize),
                        QStringLiteral("Размер файла = ") + QString::number(size)}
        .join(QStringLiteral("\r\n"));
}

// A time format without its time zone: the zone's name could hold characters a folder
// name cannot.
QString WithoutTimeZone(const QString &format)
{
    QString result;
    bool quoted = false;
    for (const QChar c : format) {
        if (c == u'\'')
            quoted = !quoted;
        else if (!quoted && c == u't')
            continue;
        result += c;
    }
    return result.simplified();
}

} // namespace

QString BackupStamp(const QDateTime &Moment, const QLocale &Locale)
{
    QString format = Locale.dateFormat(QLocale::ShortFormat);
    if (Moment.time() != QTime(0, 0)) {
        // Qt's Russian long time format pads the hour ("HH:mm:ss"); the Russian system
        // format the stamps have always been written with does not (09.12.2026 1-08-14).
        const QString time = Locale.language() == QLocale::Russian
            ? QStringLiteral("H:mm:ss")
            : WithoutTimeZone(Locale.timeFormat(QLocale::LongFormat));
        format += u' ' + time;
    }
    QString stamp = Locale.toString(Moment, format);
    stamp.replace(u':', u'-');
    return stamp;
}

void SetFileAccess(const QString &FileName)
{
    PlatformAllowEveryoneAccess(FileName);
}

void TfrmEasySetup::AddLogLine(const QString &Line)
{
    memStatus->append(Line);
}

void TfrmEasySetup::CopyData()
{
    lblStatus->setText(PreparingCaption);
    BreakInstall = false;
    memInfo->hide();

    const TVelta6InformationClass &client = TVelta6Information::Class();
    if (!client.IsApplicationInstalled()) {
        MessageDlg(this, NoClientText, NoClientCaption, QMessageBox::NoIcon, QMessageBox::Ok);
        StartInstall = false;
        memStatus->hide();
        lblStatus->hide();
        SetCaption(lblFinish, CopyFailedCaption);
        SetPageState(psConnections);
        return;
    }

    VeltaCommonFolder = client.CommonDataFolder();
    VeltaAppFolder = client.MyFolderRoot();

    memStatus->show();
    lblStatus->show();
    pbStatus->show();
    pbCurrentProgress->show();
    SetCaptionColor(lblNext, DisabledCaptionColor);

    const QString clientSource = PackageRoot(0);
    const QString documentSource = PackageRoot(1);
    // Each backup folder reads the clock by itself. One target (portable mode) keeps one
    // backup folder, though: under two stamps a path both trees hold would be saved twice,
    // the second time as the first tree's new file, and the rollback could bring that back
    // in place of the original.
    BackUpCommonFolder =
        VeltaCommonFolder + BackupFolderName + BackupStamp(QDateTime::currentDateTime()) + u'/';
    BackUpAppFolder = VeltaAppFolder == VeltaCommonFolder
        ? BackUpCommonFolder
        : VeltaAppFolder + BackupFolderName + BackupStamp(QDateTime::currentDateTime()) + u'/';

    // The working area shows before the package is listed, which may take a while.
    ProcessMessages();
    if (BreakInstall)
        return;

    FScanRoot = clientSource;
    ScanFolder(clientSource, QString(), nullptr, 0);
    FScanRoot = documentSource;
    ScanFolder(documentSource, QString(), nullptr, 1);
    FScanRoot.clear();
    if (tvShortCuts->topLevelItemCount() > 0)
        tvShortCuts->scrollToItem(tvShortCuts->topLevelItem(0), QAbstractItemView::PositionAtTop);

    MergeExternalFileExts();

    // Creates a missing folder with its parents (the outcome shows in the copy after it).
    const auto ForceFolder = [this](const QString &folder) {
        if (QFileInfo(folder).isDir())
            return;
        QDir().mkpath(folder);
        AddLogLine(FolderCreatedLine(folder));
        ProcessMessages();
    };

    // A bar whose maximum is 0 would run as a busy indicator.
    pbStatus->setRange(0, qMax(DataList->Count(), 1));
    pbStatus->setValue(0);
    for (int i = 0; i < DataList->Count(); ++i) {
        if (BreakInstall)
            return;
        const bool clientTree = DataList->IntObject(i) == 0;
        const QString &sourceRoot = clientTree ? clientSource : documentSource;
        const QString &targetRoot = clientTree ? VeltaCommonFolder : VeltaAppFolder;
        const QString &backupRoot = clientTree ? BackUpCommonFolder : BackUpAppFolder;
        const QString N = DataList->Strings(i);
        const QString source = sourceRoot + N;
        const QString target = targetRoot + N;

        if (QFileInfo(source).isFile()) {
            lblStatus->setText(source);
            bool Existed = false;
            // A file whose earlier version could not be saved is left as it is: the
            // rollback could not bring that version back.
            bool OriginalSaved = true;
            if (QFileInfo(target).isFile()) {
                if (BreakInstall)
                    return;
                const QString backupFile = backupRoot + N;
                ForceFolder(FolderPart(backupFile));
                if (BreakInstall)
                    return;
                switch (MoveToBackup(target, backupFile)) {
                case TBackupResult::Moved:
                    AddLogLine(BackedUpLine(N));
                    break;
                case TBackupResult::SavedBefore:
                    // The earlier version is in the backup already; nothing new is saved.
                    break;
                case TBackupResult::CopiedNotDeleted:
                    AddLogLine(BackupFailedLine(N));
                    break;
                case TBackupResult::Failed:
                    AddLogLine(BackupFailedLine(N));
                    OriginalSaved = false;
                    break;
                }
                ProcessMessages();
                Existed = true;
            }
            if (BreakInstall)
                return;
            ForceFolder(FolderPart(target));
            if (BreakInstall)
                return;
            if (OriginalSaved && CopyFileMapped(source, target)) {
                AddLogLine(Existed ? UpdatedLine(N) : AddedLine(N));
                // Only a file this run installed gets the open access: after a failed copy
                // the path may name nothing (the error would end the whole page over one
                // file) or an original left in place, whose access is not ours to change.
                SetFileAccess(target);
            } else {
                AddLogLine(CopyFailedLine(N));
            }
        }

        pbStatus->setValue(i + 1);
        for (int twice = 0; twice < 2; ++twice)
            memStatus->verticalScrollBar()->setValue(memStatus->verticalScrollBar()->maximum());
        ProcessMessages();
    }

    AddLogLine(AllUpdatedLine);
    AddLogLine(UpdatedCountLine + QString::number(DataList->Count()));
    AddLogLine(QString());
    AddLogLine(ContinueLine);
}

QString TfrmEasySetup::PackageRoot(int TreeTag) const
{
    // Matched regardless of letter case, as the settings file's names are: the package
    // was made for a file system that ignores it.
    const QString relative = TreeTag == 0 ? ClientTree : DocumentRoot;
    const QString found = FindPathIgnoringCase(FProgramFolder, relative);
    return found.isEmpty() ? FProgramFolder + relative : IncludeTrailingPathDelimiter(found);
}

void TfrmEasySetup::ScanFolder(const QString &Path, const QString &RelPath,
                               QTreeWidgetItem *ParentNode, int TreeTag)
{
    // A folder reached again through a symbolic link inside itself would be listed
    // without end.
    const QString canonical = QFileInfo(Path).canonicalFilePath();
    if (canonical.isEmpty() || FScanStack.contains(canonical))
        return;
    FScanStack.append(canonical);

    const QFileInfoList entries = QDir(Path).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo &entry : entries) {
        const QString name = entry.fileName();
        if (name.startsWith(u'.'))
            continue;
        if (name == LinkNameFile)
            continue;
        const QString Full = Path + name;
        const bool isFolder = QFileInfo(Full).isDir();
        QTreeWidgetItem *node = nullptr;
        if (TreeTag == 1) {
            node = new QTreeWidgetItem(QStringList {name});
            // Folders go in front of what the parent holds already, files after it.
            if (isFolder) {
                if (ParentNode)
                    ParentNode->insertChild(0, node);
                else
                    tvShortCuts->insertTopLevelItem(0, node);
            } else {
                if (ParentNode)
                    ParentNode->addChild(node);
                else
                    tvShortCuts->addTopLevelItem(node);
            }
            const int icon = GetIconIndex(Full);
            tvShortCuts->SetImageIndex(node, icon);
            tvShortCuts->SetSelectedIndex(node, icon);
            TVVCheckedTreeView::SetNodeData(node, DataList->Count());
            if (IsAutoLink(RelPath + name + (isFolder ? QStringLiteral("/") : QString()))) {
                tvShortCuts->SetChecked(node, true, true);
                tvShortCuts->ExpandWithParents(node);
            }
        }
        DataList->AddObject(Full.mid(FScanRoot.size()).left(MaxRelativePath), TreeTag);
        if (isFolder)
            ScanFolder(Full + u'/', RelPath + name + u'/', node, TreeTag);
    }
    FScanStack.removeLast();
}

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
    if (ExternalFileExts.isEmpty())
        return;

    // The client reads CommonSetting.xml; on this file system the same file may be
    // spelled in another letter case (CommonSetting.XML), and it is that file which is
    // merged into. A new file gets the client's own spelling.
    const TVelta6InformationClass &client = TVelta6Information::Class();
    const QString folder = IncludeTrailingPathDelimiter(client.CommonSettingFolder());
    const QString clientName = QFileInfo(client.CommonSettingFilename()).fileName();
    QString fileName = FindPathIgnoringCase(folder, clientName);
    if (fileName.isEmpty())
        fileName = folder + clientName;

    TXMLDocument document;
    if (QFileInfo::exists(fileName))
        LoadXMLFile(document, fileName);
    TXMLNode options = document.DocumentElement();
    if (!options || !NodeNameEquals(options, "Options"))
        options = document.CreateDocumentElement(QStringLiteral("Options"));

    const QString attribute = QStringLiteral("ExternalFileExts");
    QString Current;
    if (HasAttr(options, attribute))
        Current = TrimBlanks(GetAttrText(options, attribute));
    if (!Current.isEmpty())
        Current += u';';
    Current += TrimBlanks(ExternalFileExts);
    if (Current.isEmpty())
        return;

    TStringList items;
    items.SetDelimiter(u';');
    items.SetStrictDelimiter(true);
    items.SetDelimitedText(Current);
    // Sorted by the locale, letter case ignored; the first spelling met stays.
    TStringList merged;
    merged.SetSorted(true);
    merged.SetDuplicates(TDuplicates::dupIgnore);
    merged.SetDelimiter(u';');
    merged.SetStrictDelimiter(true);
    for (int i = 0; i < items.Count(); ++i) {
        const QString item = TrimBlanks(items[i]);
        if (!item.isEmpty())
            merged.Add(item);
    }
    // Nothing but blanks and separators: nothing to write.
    if (merged.IsEmpty())
        return;

    SetAttrStr(options, attribute, merged.DelimitedText());
    document.SaveToFile(fileName);
}

bool TfrmEasySetup::CopyFileMapped(const QString &Source, const QString &Dest, TCopyMode Mode)
{
    bool result = false;
    TFileIdentity written;
    {
        TPlatformFile source;
        if (!source.OpenRead(Source)) {
            ShowMessage(QStringLiteral("Step: 1 - ") + LastErrorText(errno));
        } else {
            quint64 size = 0;
            if (!source.Size(size))
                RaiseLastOSError();
            TPlatformFile dest;
            const bool opened =
                Mode == TCopyMode::NewBackup ? dest.CreateNew(Dest) : dest.OpenWrite(Dest);
            if (!opened) {
                ShowMessage(QStringLiteral("Step: 2 - ") + LastErrorText(errno));
            } else if (dest.Identity() == source.Identity()) {
                // Truncating the destination would destroy the source itself.
                ShowMessage(QStringLiteral("Step: 2 - ") + LastErrorText(EINVAL));
            } else {
                written = dest.Identity();
                FFileBeingWritten = written;
                if (size == 0) {
                    // Nothing to map: an empty file is copied by creating it.
                    result = true;
                } else {
                    TFileMapping mapping;
                    if (!mapping.Create(source, size))
                        ShowMessage(QStringLiteral("Step: 3 - ") + LastErrorText(errno));
                    else
                        result = CopyFileBlocks(mapping, dest, size);
                }
                // A longer destination ends exactly where the source ends. (Cutting it
                // only now, not before writing, spares new files the file system's
                // flush-on-close that follows a cut to zero.)
                quint64 destSize = 0;
                if (result && dest.Size(destSize) && destSize > size && !dest.Truncate(size)) {
                    ShowMessage(QStringLiteral("Step: 2 - ") + LastErrorText(errno));
                    result = false;
                }
                FFileBeingWritten = TFileIdentity();
            }
        }
    }
    if (BreakInstall || (!result && Mode == TCopyMode::NewBackup)) {
        // Only the file this call wrote goes: a rollback may have put an original back
        // at this path meanwhile.
        PlatformDeleteFileIfSame(Dest, written);
        result = false;
    }
    return result;
}

bool TfrmEasySetup::CopyFileBlocks(const TFileMapping &Mapping, TPlatformFile &Dest, quint64 Size)
{
    quint64 position = 0;
    int shown = 0;
    const quint64 blockSize = PlatformAllocationGranularity();
    do {
        const quint64 block = qMin(Size - position, blockSize);
        if (BreakInstall)
            return false;
        {
            TMappedView view(Mapping, position, block);
            if (!view.IsValid()) {
                ShowMessage(BlockFailureText(errno, position, block, blockSize, Size));
                return false;
            }
            if (!Dest.WriteAll(view.Data(), block)) {
                const int error = errno;
                ShowMessage(QStringLiteral("Ошибка при записи:\r\n")
                            + BlockFailureText(error, position, block, blockSize, Size));
                return false;
            }
            position += block;
        }
        ProcessMessages();
        // Rounded to the nearest integer, halves to the even neighbour.
        const int percentage = int(std::nearbyint(double(position) / double(Size) * 100.0));
        if (percentage > shown) {
            shown = percentage;
            pbCurrentProgress->setValue(percentage);
        }
    } while (position != Size);
    return true;
}

TfrmEasySetup::TBackupResult TfrmEasySetup::MoveToBackup(const QString &Source,
                                                         const QString &BackupFile)
{
    // Within one file system the original is renamed into the backup: nothing is
    // copied, nothing can be half done, and the rollback later returns the very same
    // file, permissions and times included. Otherwise it is copied, then deleted.
    //
    // A backup already there is never replaced. Both trees may share one target and one
    // backup folder (portable mode); when both hold the same path, the second finds the
    // first one's backup of the original, and the file in place is the first tree's,
    // which the rollback must not bring back in the original's stead.
    if (PlatformRenameFileNoReplace(Source, BackupFile))
        return TBackupResult::Moved;
    const int error = errno;
    // Across file systems the rename fails before it looks at the backup's name.
    const QFileInfo existing(BackupFile);
    if (error == EEXIST || existing.exists() || existing.isSymLink())
        return existing.isDir() ? TBackupResult::Failed : TBackupResult::SavedBefore;
    if (!CopyFileMapped(Source, BackupFile, TCopyMode::NewBackup))
        return TBackupResult::Failed;
    return QFile::remove(Source) ? TBackupResult::Moved : TBackupResult::CopiedNotDeleted;
}

void TfrmEasySetup::RestoreData()
{
    RestoreFolder(BackUpCommonFolder, VeltaCommonFolder);
    RestoreFolder(BackUpAppFolder, VeltaAppFolder);
    for (int i = 0; i < ShortCutList->Count(); ++i)
        QFile::remove(ShortCutList->Strings(i));
}

void TfrmEasySetup::RestoreFolder(const QString &BackupFolder, const QString &TargetFolder)
{
    // Before the copy phase named the folders there is nothing to restore.
    if (BackupFolder.isEmpty() || TargetFolder.isEmpty())
        return;
    // The file being copied right now (the rollback may run from the cancel handler in
    // the middle of a copy) stays: a partial copy must never replace an original.
    const TFileIdentity busy = FFileBeingWritten;
    const TMergeMoveResult result = PlatformMergeMove(
        BackupFolder, TargetFolder, [busy](const TFileIdentity &file) { return file == busy; });
    QDir().rmdir(BackupFolder);
    if (!result.Failed.isEmpty())
        ShowMessage(RestoreFailedText + QStringLiteral("\r\n")
                    + result.Failed.join(QStringLiteral("\r\n")));
}

void TfrmEasySetup::CreateShortCuts()
{
    CreateShortCutsForCheckedNodes();
    ReduceTreeToFolders();
}

void TfrmEasySetup::CreateShortCutsForCheckedNodes()
{
    // After a confirmed cancel the run is being undone: no new shortcuts.
    if (BreakInstall)
        return;
    for (QTreeWidgetItem *node : tvShortCuts->Nodes()) {
        if (!tvShortCuts->GetChecked(node))
            continue;
        bool ok = false;
        const int index = TVVCheckedTreeView::NodeData(node).toInt(&ok);
        if (!ok || index < 0 || index >= DataList->Count())
            continue;
        const QString N = DataList->Strings(index);
        const bool clientTree = DataList->IntObject(index) == 0;
        const QString target = (clientTree ? VeltaCommonFolder : VeltaAppFolder) + N;
        const QString package = PackageRoot(clientTree ? 0 : 1) + N;

        const QString ownName = target.mid(target.lastIndexOf(u'/') + 1);
        QString linkName = ownName;
        if (QFileInfo(target).isDir()) {
            const QString nameFile = IncludeTrailingPathDelimiter(package) + LinkNameFile;
            if (QFileInfo(nameFile).isFile()) {
                TStringList lines;
                lines.LoadFromFile(nameFile);
                // An empty file (or first line) names nothing: the folder's own name stays.
                if (lines.Count() > 0 && !IsEmptyString(lines[0], true))
                    linkName = lines[0];
            }
        }
        CreateShortCut(target, linkName);
    }
}

void TfrmEasySetup::CreateShortCut(const QString &Target, const QString &LinkName)
{
    // The link file must land directly in the desktop folder, whatever the name says.
    if (!PlatformIsPlainFileName(LinkName))
        throw Exception(BadLinkNameText.arg(LinkName));
    const QString desktop = PlatformDesktopFolder();
    if (desktop.isEmpty())
        throw Exception(NoDesktopText);
    QDir().mkpath(desktop);
    const QString linkFile = desktop + u'/' + LinkName + PlatformShellLinkExtension();
    PlatformSaveShellLink(linkFile, Target, LinkName);
    ShortCutList->Add(linkFile);
}

// ---------------------------------------------------------------------------------------
// Connections

bool TfrmEasySetup::NodeEntry(const QTreeWidgetItem *Node, QString &RelPath, QString &Full) const
{
    bool ok = false;
    const int index = TVVCheckedTreeView::NodeData(Node).toInt(&ok);
    if (!ok || index < 0 || index >= DataList->Count())
        return false;
    RelPath = DataList->Strings(index);
    Full = (DataList->IntObject(index) == 0 ? VeltaCommonFolder : VeltaAppFolder) + RelPath;
    return true;
}

void TfrmEasySetup::ReduceTreeToFolders()
{
    if (tvShortCuts->topLevelItemCount() > 0)
        tvShortCuts->CollapseWithChildren(tvShortCuts->topLevelItem(0));
    // From the last node up: a node's descendants follow it in index order, so they are
    // done before the node itself may be deleted with them.
    const std::vector<QTreeWidgetItem *> nodes = tvShortCuts->Nodes();
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
        QTreeWidgetItem *node = *it;
        QString N;
        QString Full;
        if (!NodeEntry(node, N, Full))
            continue;
        const bool Checked = IsAutoConnection(IncludeTrailingPathDelimiter(N));
        tvShortCuts->SetChecked(node, Checked, false);
        // Only files that were installed leave the list: one whose copy failed stays,
        // and registers nothing, as it is not a folder.
        if (QFileInfo(Full).isFile())
            delete node;
        else if (Checked)
            tvShortCuts->ExpandWithParents(node);
    }
}

void TfrmEasySetup::RegisterConnections()
{
    // The pool lives for this call only and goes on every path; it is saved only when
    // every step before succeeded.
    TConnectionsPool pool(TVelta6Information::Class().ConnectionOptionsFilename());
    pool.LoadFromOptionsStorage(false);
    for (QTreeWidgetItem *node : tvShortCuts->Nodes()) {
        if (!tvShortCuts->GetChecked(node))
            continue;
        if (SameText(node->text(0), DocSiteHost)) {
            if (!pool.FindConnection(TVornoSiteVeltaStorage::TConnection::StaticClass().ClassID()))
                TVornoSiteVeltaStorage::AddConnectionToPool(pool);
            continue;
        }
        QString N;
        QString Full;
        if (!NodeEntry(node, N, Full) || !QFileInfo(Full).isDir())
            continue;
        auto connection = std::make_unique<TFileSystemConnection>();
        connection->SetAddress(Full);
        connection->SetUsages(TStorageKind::Velta);
        connection->SetCaption(Full.mid(Full.lastIndexOf(u'/') + 1));
        if (!pool.FindConnection(connection->ClassID(), Full))
            pool.AddConnection(std::move(connection));
    }
    pool.SaveToOptionsStorage();
}
