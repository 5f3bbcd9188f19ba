#pragma once

// The update wizard: one fixed-size window that leads the user through six pages,
// from the greeting through the copy of the package, the choice of desktop shortcuts
// and of connections, to the final page. The work of the run is the update engine's
// (update/); the form's operations call into it and show what it reports.

#include "BackupStamp.h"
#include "FileOperations.h"
#include "UpdateEngine.h"

#include <QColor>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QLocale>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QTreeWidgetItem;
class TEventLabel;
class TFWOpenDirectory;
class TPathLabel;
class TStatusLog;
class TVVCheckedTreeView;
class TVVImageList;

// The pages of the wizard, in order; "Next" asks for the page one higher.
enum TPageState { psHello, psCopyData, psShortCuts, psConnections, psDone, psClose };

// What a test (or another embedding) may put in place of the program's own behaviour.
// Left empty, every member means the program's own behaviour.
struct TEasySetupSeams
{
    // The folder that holds settings.ini and QuorixData/, with or without a trailing
    // "/"; empty: the folder of the running program file.
    QString ProgramFolder;
    // Ends the process with the exit code when the client is found running; empty:
    // the process ends at once, without any clean-up. If a replacement returns, the
    // form stops its creation there and stays inert.
    std::function<void(int exitCode)> TerminateProcess;
};

class TfrmEasySetup : public QWidget
{
    Q_OBJECT

public:
    explicit TfrmEasySetup(const TEasySetupSeams &seams = TEasySetupSeams(),
                           QWidget *parent = nullptr);
    ~TfrmEasySetup() override;

    // The texts of the form that more than one handler uses.
    static const QString MutexName;
    // The grey caption colour of a disabled image button (colour value 0x706860:
    // red 96, green 104, blue 112).
    static const QColor DisabledCaptionColor;

    // Components, in the order they are declared (and stacked: Image1 lies under
    // everything, the two button captions over their pictures).
    QLabel *Label1 = nullptr;
    QLabel *Label2 = nullptr;
    TEventLabel *Image4 = nullptr;
    TEventLabel *Image5 = nullptr;
    QLabel *Image1 = nullptr;
    TEventLabel *lblNext = nullptr;
    TEventLabel *lblCancel = nullptr;
    TEventLabel *Image2 = nullptr;
    TEventLabel *Image3 = nullptr;
    QPlainTextEdit *memInfo = nullptr;
    QProgressBar *pbStatus = nullptr;
    TPathLabel *lblStatus = nullptr;
    TStatusLog *memStatus = nullptr;
    TVVCheckedTreeView *tvShortCuts = nullptr;
    QLabel *lblShortCuts = nullptr;
    QProgressBar *pbCurrentProgress = nullptr;
    QLabel *lblFinish = nullptr;
    TFWOpenDirectory *FWOpenDirectory1 = nullptr;

    // Event handlers.
    void FormCreate(QObject *Sender);
    void FormDestroy(QObject *Sender);
    void FormCloseQuery(QObject *Sender, bool &CanClose);
    void Image3Click(QObject *Sender);
    void Image2Click(QObject *Sender);
    void Image3MouseDown(QObject *Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift,
                         int X, int Y);
    void Image3MouseUp(QObject *Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X,
                       int Y);
    void lblNextMouseDown(QObject *Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift,
                          int X, int Y);
    void lblNextMouseUp(QObject *Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X,
                        int Y);
    void lblCancelMouseDown(QObject *Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift,
                            int X, int Y);
    void lblCancelMouseUp(QObject *Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift,
                          int X, int Y);
    void tvShortCutsCheck(TVVCheckedTreeView *Sender, QTreeWidgetItem *ANode, bool &NewState,
                          bool &ApplyForSubNodes);
    void FWOpenDirectory1ChangeFolder(TFWOpenDirectory *Sender, const QString &Path,
                                      bool &EnableButton);

    // The folder of settings.ini and QuorixData/, with a trailing "/".
    const QString &ProgramFolder() const { return FProgramFolder; }

    // Called after every processing of pending events by the form (tests act there
    // while a long operation of the form runs). Not re-entered while it runs.
    void SetProcessMessagesHook(std::function<void()> hook)
    {
        FProcessMessagesHook = std::move(hook);
    }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    friend struct TEasySetupProbe;

    using TNotifyHandler = void (TfrmEasySetup::*)(QObject *);
    using TMouseHandler = void (TfrmEasySetup::*)(QObject *, Qt::MouseButton, Qt::KeyboardModifiers,
                                                  int, int);

    void CreateComponents();
    void ConnectEvents();
    // Connects an event of a control to a handler; exceptions end in the error box.
    void Bind(TEventLabel *control, void (TEventLabel::*event)(), TNotifyHandler handler);
    void BindMouse(TEventLabel *control, TMouseHandler down, TMouseHandler up);
    // Processes pending window events, so the window stays alive during long work.
    void ProcessMessages();
    bool IsCancelGrey() const;
    void SetCaptionColor(QLabel *label, const QColor &color);
    void SetPicture(TEventLabel *image, const TEventLabel *source);

    void SetPageState(TPageState Value);
    void ReadSettings();
    bool IsAutoLink(const QString &Value) const;
    bool IsAutoConnection(const QString &Value) const;
    void CopyData();
    void RestoreData();
    void CreateShortCuts();
    void RegisterConnections();

    // The update run: thin calls into the engine.
    // The root of package tree TreeTag (0 the client's files, 1 the documents), ending
    // with "/".
    QString PackageRoot(int TreeTag) const;
    // Lists the package into the engine's entries, and the entries of the document tree
    // into tvShortCuts.
    void ScanFolder();
    // The index of Path's icon in the tree's image list.
    int GetIconIndex(const QString &Path);
    // Merges ExternalFileExts into the client's CommonSetting.XML.
    void MergeExternalFileExts();
    // Copies Source to Dest block by block, as the run installs a file.
    bool CopyFileMapped(const QString &Source, const QString &Dest);
    // The desktop shortcuts of the checked nodes (first half of CreateShortCuts).
    void CreateShortCutsForCheckedNodes();
    // Turns the tree into the folder list of the connections page, checked from the
    // connections section (second half of CreateShortCuts).
    void ReduceTreeToFolders();
    // The engine's entry of a node; -1 for a node without one (the document site's).
    int NodeEntry(const QTreeWidgetItem *Node) const;
    // Appends a line to the copy log.
    void AddLogLine(const QString &Line);
    // Whether the run was cancelled.
    bool BreakInstall() const { return FEngine && FEngine->BreakInstall(); }

    // Fields of an update run.
    bool CloseStatus = false;
    TPageState FPageState = psHello;
    TVVImageList *ImageListHandle = nullptr;
    int ImageListCount = 0;
    bool StartInstall = false;
    // An error ended the copy phase: the update stops there.
    bool FCopyAborted = false;
    // The engine that does the work of the run, and what it reports to this window.
    class TFormReporter;
    std::unique_ptr<TFormReporter> FReporter;
    std::unique_ptr<TUpdateEngine> FEngine;

    // Set-up of this instance.
    QString FProgramFolder;
    std::function<void(int)> FTerminateProcess;
    std::function<void()> FProcessMessagesHook;
    bool FInProcessMessagesHook = false;
    // When pending events were last processed, and how often at most (milliseconds).
    QElapsedTimer FMessagesTimer;
    static constexpr qint64 MessagesInterval = 15;

    // Icon indexes already in the image list, by kind of item.
    QHash<QString, int> FIconIndexes;
    // The creation stopped because the client runs (only when the process was not ended).
    bool FCreationStopped = false;
};
