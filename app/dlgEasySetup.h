#pragma once

// The update wizard: one fixed-size window that leads the user through six pages,
// from the greeting through the copy of the package, the choice of desktop shortcuts
// and of connections, to the final page. The form owns every piece of state of the
// update; the operations of an update run are its private operations and work on its
// fields.

#include "Common.StringList.h"
#include "FileOperations.h"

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

// The name of this run's backup folder: the moment in the locale's short date format
// and, unless it is exactly midnight, its long time format (without a time zone), with
// every ":" replaced by "-" so that it can be a folder name.
QString BackupStamp(const QDateTime &Moment, const QLocale &Locale = QLocale());

// Lets every user read and change the installed file. Raises EOSError on failure.
void SetFileAccess(const QString &FileName);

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

    // The update run.
    // The root of package tree TreeTag (0 the client's files, 1 the documents), ending
    // with "/".
    QString PackageRoot(int TreeTag) const;
    // Lists the folder Path (relative path RelPath within the tree being listed, whose
    // root is FScanRoot) into DataList and, for the document tree (TreeTag 1), into
    // tvShortCuts below ParentNode.
    void ScanFolder(const QString &Path, const QString &RelPath, QTreeWidgetItem *ParentNode,
                    int TreeTag);
    // The index of Path's icon in the tree's image list.
    int GetIconIndex(const QString &Path);
    // Merges ExternalFileExts into the client's CommonSetting.XML.
    void MergeExternalFileExts();
    // How CopyFileMapped treats its destination.
    enum class TCopyMode {
        // Written over when it exists; a copy that fails midway leaves what it wrote
        // (only a cancelled one deletes it).
        Install,
        // Must not exist yet; a copy that fails midway deletes what it wrote, so no
        // partial file is ever taken for a saved original.
        NewBackup,
    };
    // Copies Source to Dest through a read-only mapping, block by block.
    bool CopyFileMapped(const QString &Source, const QString &Dest,
                        TCopyMode Mode = TCopyMode::Install);
    bool CopyFileBlocks(const TFileMapping &Mapping, TPlatformFile &Dest, quint64 Size);
    // What MoveToBackup did with the original.
    enum class TBackupResult {
        // The original is in the backup and gone from its place.
        Moved,
        // A backup of this path exists already: it was made earlier in this run, so
        // the file in the place now was installed by this run and may be overwritten.
        SavedBefore,
        // The original is complete in the backup but could not be deleted.
        CopiedNotDeleted,
        // No backup: the original is untouched and nothing is left in the backup.
        Failed,
    };
    // Moves Source into BackupFile (renamed, or copied then deleted), never replacing a
    // backup that exists.
    TBackupResult MoveToBackup(const QString &Source, const QString &BackupFile);
    // The desktop shortcuts of the checked nodes (first half of CreateShortCuts).
    void CreateShortCutsForCheckedNodes();
    // Writes the desktop shortcut LinkName pointing at Target and records it.
    void CreateShortCut(const QString &Target, const QString &LinkName);
    // Turns the tree into the folder list of the connections page, checked from the
    // connections section (second half of CreateShortCuts).
    void ReduceTreeToFolders();
    // The relative path of a node's DataList entry and its installed path; false for a
    // node without an entry (the document site's).
    bool NodeEntry(const QTreeWidgetItem *Node, QString &RelPath, QString &Full) const;
    // Moves the content of a backup folder back over its target and removes it.
    void RestoreFolder(const QString &BackupFolder, const QString &TargetFolder);
    // Appends a line to the copy log.
    void AddLogLine(const QString &Line);

    // Fields of an update run.
    bool CloseStatus = false;
    TPageState FPageState = psHello;
    TVVImageList *ImageListHandle = nullptr;
    int ImageListCount = 0;
    QString VeltaCommonFolder;
    QString VeltaAppFolder;
    QString BackUpCommonFolder;
    QString BackUpAppFolder;
    std::unique_ptr<TStringList> DataList;
    std::unique_ptr<TStringList> ShortCutList;
    bool BreakInstall = false;
    bool StartInstall = false;
    std::unique_ptr<TStringList> AutoLinks;
    std::unique_ptr<TStringList> AutoConnections;
    bool ShowLinksDialog = true;
    bool ShowConnectionsDialog = true;
    QString ExternalFileExts;

    // Set-up of this instance.
    QString FProgramFolder;
    std::function<void(int)> FTerminateProcess;
    std::function<void()> FProcessMessagesHook;
    bool FInProcessMessagesHook = false;
    // When pending events were last processed, and how often at most (milliseconds).
    QElapsedTimer FMessagesTimer;
    static constexpr qint64 MessagesInterval = 15;

    // The root of the package tree ScanFolder lists, and the folders it is inside (a
    // folder met again through a link is not listed twice).
    QString FScanRoot;
    QStringList FScanStack;
    // Icon indexes already in the image list, by kind of item.
    QHash<QString, int> FIconIndexes;
    // The file CopyFileMapped writes at this moment. A rollback that runs meanwhile
    // (from the cancel handler) leaves it alone, and the copy deletes its destination
    // only while the path still names this very file.
    TFileIdentity FFileBeingWritten;
    // The creation stopped because the client runs (only when the process was not ended).
    bool FCreationStopped = false;
};
