#pragma once

// A folder-browse component: shows a folder dialog modally and returns the chosen
// folder. The owner watches every change of the selection through OnChangeFolder and
// decides there whether the dialog's OK button is enabled for that folder.
//
// The dialog is our own (TFWBrowseFolderDialog); it calls back at the same points as
// the shell's browse dialog does: once initialized, on every change of the selection,
// and when a typed name fails validation.

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QString>

#include <array>
#include <functional>
#include <initializer_list>

class QDialogButtonBox;
class QFileSystemModel;
class QLabel;
class QLineEdit;
class QTreeView;

// Options of the dialog, in this order; FStyleArray gives each its flag.
enum TFWOpenDirStyle {
    odsReturnOnlyFSDirs,
    odsDontGoBelowDomain,
    odsStatusText,
    odsReturnFSAncestors,
    odsEditBox,
    odsValidate,
    odsNewDialogStyle,
    odsBrowseIncludeUrls,
    odsBrowseForComputer,
    odsBrowseForPrinter,
    odsBrowseIncludeFiles,
    odsShareable,
    odsUseNewUI,
};
constexpr int FWOpenDirStyleCount = odsUseNewUI + 1;

// A set of TFWOpenDirStyle.
class TFWOpenDirStyles
{
public:
    TFWOpenDirStyles() = default;
    TFWOpenDirStyles(std::initializer_list<TFWOpenDirStyle> styles);
    bool Contains(TFWOpenDirStyle style) const { return (FBits & Bit(style)) != 0; }
    void Include(TFWOpenDirStyle style) { FBits |= Bit(style); }
    void Exclude(TFWOpenDirStyle style) { FBits &= ~Bit(style); }
    bool operator==(const TFWOpenDirStyles &other) const = default;

private:
    static quint32 Bit(TFWOpenDirStyle style) { return quint32(1) << int(style); }
    quint32 FBits = 0;
};

// The dialog's flags, as the shell's browse dialog names them.
namespace FWBrowseFlags {
constexpr quint32 ReturnOnlyFSDirs = 0x0001;
constexpr quint32 DontGoBelowDomain = 0x0002;
constexpr quint32 StatusText = 0x0004;
constexpr quint32 ReturnFSAncestors = 0x0008;
constexpr quint32 EditBox = 0x0010;
constexpr quint32 Validate = 0x0020;
constexpr quint32 NewDialogStyle = 0x0040;
constexpr quint32 BrowseIncludeUrls = 0x0080;
constexpr quint32 UseNewUI = EditBox | NewDialogStyle;
constexpr quint32 BrowseForComputer = 0x1000;
constexpr quint32 BrowseForPrinter = 0x2000;
constexpr quint32 BrowseIncludeFiles = 0x4000;
constexpr quint32 Shareable = 0x8000;
} // namespace FWBrowseFlags

// The folder dialog. It shows a text above the folder tree, the tree (rooted at a
// root folder, or at "/"), an optional status line, an optional edit box and OK and
// Cancel buttons, and reports to its callback.
class TFWBrowseFolderDialog : public QDialog
{
    Q_OBJECT

public:
    enum TBrowseEvent { beInitialized, beSelChanged, beValidateFailed };
    // path: the selected folder (beSelChanged) or the typed text (beValidateFailed).
    using TCallback =
        std::function<int(TFWBrowseFolderDialog *dialog, TBrowseEvent event, const QString &path)>;

    TFWBrowseFolderDialog(QWidget *owner, const QString &rootDir, const QString &text,
                          quint32 flags, TCallback callback);
    ~TFWBrowseFolderDialog() override;

    // Operations for the callback.
    void SetStatusText(const QString &text);
    QString StatusText() const;
    bool IsStatusLineShown() const;
    // Selects the folder (when it lies inside the root); false when it cannot.
    bool SetSelection(const QString &path);
    // The selected folder, without a trailing "/"; empty when nothing is selected.
    QString Selection() const;
    void EnableOK(bool enable);
    bool IsOKEnabled() const;
    // The edit box, or null when the flags ask for none.
    QLineEdit *EditBox() const { return FEdit; }
    QTreeView *FolderTree() const { return FTree; }
    QString RootFolder() const { return FRoot; }
    // Moves the window to the middle of the screen each time it is shown.
    void SetCenterOnShow(bool center) { FCenterOnShow = center; }

    // Presses OK: with a valid typed name or a selected folder the dialog closes with
    // that folder as its result; a typed name that names no folder is reported to the
    // callback as a failed validation (with the validation flag) and the dialog stays.
    void Accept();
    // The chosen folder after the dialog was accepted, without a trailing "/".
    QString ChosenFolder() const { return FChosen; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void SelectionChanged();
    QString TypedFolder(bool &typed) const;

    QString FRoot;
    quint32 FFlags = 0;
    TCallback FCallback;
    bool FCenterOnShow = false;
    bool FInitialized = false;
    QString FChosen;

    QLabel *FText = nullptr;
    QTreeView *FTree = nullptr;
    QFileSystemModel *FModel = nullptr;
    QLabel *FStatus = nullptr;
    QLineEdit *FEdit = nullptr;
    QDialogButtonBox *FButtons = nullptr;
};

class TFWOpenDirectory;

// Called for every folder the dialog selects; EnableButton (true on entry) decides
// whether OK is enabled for it.
using TFWChangeFolderEvent =
    std::function<void(TFWOpenDirectory *Sender, const QString &Path, bool &EnableButton)>;

class TFWOpenDirectory : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString About READ About WRITE SetAbout)
    Q_PROPERTY(QString StatusText READ StatusText WRITE SetStatusText)
    Q_PROPERTY(QString RootDir READ RootDir WRITE SetRootDir)
    Q_PROPERTY(QString StartDir READ StartDir WRITE SetStartDir)
    Q_PROPERTY(QString Title READ Title WRITE SetTitle)
    Q_PROPERTY(bool ShowScreenCenter READ ShowScreenCenter WRITE SetShowScreenCenter)
    Q_PROPERTY(bool EditReadOnly READ EditReadOnly WRITE SetEditReadOnly)

public:
    // The owner, when it is a widget, is the dialog's default owner window.
    explicit TFWOpenDirectory(QObject *AOwner = nullptr);
    ~TFWOpenDirectory() override;

    QString About() const { return FAbout; }
    void SetAbout(const QString &value) { FAbout = value; }
    QString StatusText() const { return FStatusText; }
    void SetStatusText(const QString &value) { FStatusText = value; }
    QString RootDir() const { return FRootDir; }
    void SetRootDir(const QString &value) { FRootDir = value; }
    QString StartDir() const { return FStartDir; }
    void SetStartDir(const QString &value) { FStartDir = value; }
    TFWOpenDirStyles Style() const { return FStyle; }
    void SetStyle(const TFWOpenDirStyles &value) { FStyle = value; }
    QString Title() const { return FTitle; }
    void SetTitle(const QString &value) { FTitle = value; }
    bool ShowScreenCenter() const { return FShowScreenCenter; }
    void SetShowScreenCenter(bool value) { FShowScreenCenter = value; }
    bool EditReadOnly() const { return FEditReadOnly; }
    void SetEditReadOnly(bool value) { FEditReadOnly = value; }
    const TFWChangeFolderEvent &OnChangeFolder() const { return FOnChangeFolder; }
    void SetOnChangeFolder(TFWChangeFolderEvent handler) { FOnChangeFolder = std::move(handler); }

    // The chosen folder with a trailing "/"; empty until a folder is chosen.
    QString DirName() const { return FDirName; }

    // The flag of one option, and the flags of a set of options or-ed together.
    quint32 StyleFlag(TFWOpenDirStyle style) const { return FStyleArray[style]; }
    quint32 Flags(const TFWOpenDirStyles &styles) const;

    // Shows the dialog modally, owned by the owner window given at construction.
    bool Execute();
    // The same with another owner window.
    bool Execute(QWidget *OwnerHandle);

    // The dialog while Execute runs, else null.
    TFWBrowseFolderDialog *Dialog() const { return FDialog; }

protected:
    virtual void FillStyleArray();
    virtual void DoChangeFolder(const QString &Path, bool &EnableButton);

private:
    int BrowseCallback(TFWBrowseFolderDialog *dialog, TFWBrowseFolderDialog::TBrowseEvent event,
                       const QString &path);

    QString FAbout;
    QString FTitle;
    QString FStatusText;
    QString FDirName;
    QString FStartDir;
    QString FRootDir;
    TFWOpenDirStyles FStyle;
    std::array<quint32, FWOpenDirStyleCount> FStyleArray {};
    QPointer<QWidget> FHandle;
    bool FShowScreenCenter = true;
    bool FEditReadOnly = false;
    TFWChangeFolderEvent FOnChangeFolder;

    QPointer<TFWBrowseFolderDialog> FDialog;
};
