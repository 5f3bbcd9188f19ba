/*
 * Shows a modal folder picker and reports the chosen folder. TFWOpenDirectory turns its style set
 * into flag bits through FStyleArray. It then builds a TFWBrowseFolderDialog on the stack, with a
 * lambda that routes the dialog's events into BrowseCallback. The dialog lists folders through a
 * QFileSystemModel limited to its root folder. It raises beInitialized on its first show,
 * beSelChanged on each later change of the current item, and beValidateFailed for a rejected typed
 * name. BrowseCallback applies the title, status text and start folder, and lets OnChangeFolder
 * decide whether OK is enabled. Execute stores the accepted folder in FDirName.
 */
#include "FWOpenDirectory.h"

#include "Common.SysUtils.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

// An absolute, clean folder path without a trailing "/" (except for "/" itself).
QString CleanFolder(const QString &path)
{
    // A relative path is resolved against the current directory. cleanPath drops "." and ".."
    // parts and any trailing slash.
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

bool IsInside(const QString &path, const QString &root)
{
    // The appended "/" keeps a sibling with a longer name outside the root, e.g. "/home/ab" is not
    // inside "/home/a".
    return root == QStringLiteral("/") || path == root || path.startsWith(root + u'/');
}

} // namespace

TFWOpenDirStyles::TFWOpenDirStyles(std::initializer_list<TFWOpenDirStyle> styles)
{
    for (TFWOpenDirStyle style : styles)
        Include(style);
}

// ---------------------------------------------------------------------------------------
// TFWBrowseFolderDialog

TFWBrowseFolderDialog::TFWBrowseFolderDialog(QWidget *owner, const QString &rootDir,
                                             const QString &text, quint32 flags, TCallback callback)
    : QDialog(owner), FFlags(flags), FCallback(std::move(callback))
{
    setModal(true);
    resize(360, 420);

    // An empty root, or one that is not an existing folder, falls back to the whole file system.
    FRoot = QStringLiteral("/");
    if (!rootDir.isEmpty() && QFileInfo(rootDir).isDir())
        FRoot = CleanFolder(rootDir);

    auto *layout = new QVBoxLayout(this);

    FText = new QLabel(text, this);
    FText->setWordWrap(true);
    layout->addWidget(FText);

    FModel = new QFileSystemModel(this);
    // Folders only, hidden ones included. Files join the list only with BrowseIncludeFiles.
    QDir::Filters filter = QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives | QDir::Hidden;
    if (FFlags & FWBrowseFlags::BrowseIncludeFiles)
        filter |= QDir::Files;
    FModel->setFilter(filter);
    FModel->setReadOnly(true);
    FModel->setRootPath(FRoot);

    FTree = new QTreeView(this);
    FTree->setModel(FModel);
    FTree->setHeaderHidden(true);
    // Only the name column stays visible, and the model's other columns are hidden.
    for (int column = 1; column < FModel->columnCount(); ++column)
        FTree->hideColumn(column);
    // "/" itself is the one top node of the whole namespace; a root folder shows its
    // content at the top level.
    if (FRoot != QStringLiteral("/"))
        FTree->setRootIndex(FModel->index(FRoot));
    layout->addWidget(FTree, 1);

    FStatus = new QLabel(this);
    FStatus->setWordWrap(true);
    FStatus->setTextInteractionFlags(Qt::NoTextInteraction);
    // The status line's visibility comes only from the StatusText flag. The default odsUseNewUI
    // style maps to EditBox|NewDialogStyle, so it shows an edit box but no status line.
    FStatus->setVisible(FFlags & FWBrowseFlags::StatusText);
    layout->addWidget(FStatus);

    // Without EditBox, FEdit stays null. SelectionChanged and TypedFolder check for that, and
    // EditBox() returns null.
    if (FFlags & FWBrowseFlags::EditBox) {
        auto *row = new QHBoxLayout;
        row->addWidget(new QLabel(QStringLiteral("Папка:"), this));
        FEdit = new QLineEdit(this);
        row->addWidget(FEdit, 1);
        layout->addLayout(row);
    }

    FButtons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    FButtons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("OK"));
    FButtons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Отмена"));
    layout->addWidget(FButtons);
    connect(FButtons, &QDialogButtonBox::accepted, this, &TFWBrowseFolderDialog::Accept);
    connect(FButtons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // The tree creates its selection model in setModel, so this connection has to come after that
    // call.
    connect(FTree->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &TFWBrowseFolderDialog::SelectionChanged);
}

TFWBrowseFolderDialog::~TFWBrowseFolderDialog() = default;

void TFWBrowseFolderDialog::showEvent(QShowEvent *event)
{
    // beInitialized fires on the first show only. FInitialized is raised before the callback, so
    // selection changes the callback causes are already reported as beSelChanged.
    if (!FInitialized) {
        FInitialized = true;
        if (FCallback)
            FCallback(this, beInitialized, QString());
    }
    QDialog::showEvent(event);
    if (FCenterOnShow) {
        if (QScreen *s = screen()) {
            const QRect area = s->geometry();
            const QRect frame = frameGeometry();
            // Centers the frame on the whole screen, e.g. a 1920-pixel-wide screen and a 360-pixel
            // frame give x = (1920 - 360) / 2 = 780.
            move(area.x() + (area.width() - frame.width()) / 2,
                 area.y() + (area.height() - frame.height()) / 2);
        }
    }
}

void TFWBrowseFolderDialog::SetStatusText(const QString &text)
{
    FStatus->setText(text);
}

QString TFWBrowseFolderDialog::StatusText() const
{
    return FStatus->text();
}

bool TFWBrowseFolderDialog::IsStatusLineShown() const
{
    // isVisibleTo(this) reflects the flag-driven visibility even before the dialog is on screen.
    return FStatus->isVisibleTo(this);
}

bool TFWBrowseFolderDialog::SetSelection(const QString &path)
{
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    // Fails for a missing path, and for a file unless files are listed.
    if (!info.exists() || (!info.isDir() && !(FFlags & FWBrowseFlags::BrowseIncludeFiles)))
        return false;
    const QString clean = CleanFolder(path);
    if (!IsInside(clean, FRoot))
        return false;
    const QModelIndex index = FModel->index(clean);
    if (!index.isValid())
        return false;
    // Expands every ancestor so the selected row can be seen. setCurrentIndex then emits
    // currentChanged, which leads to SelectionChanged.
    for (QModelIndex p = index.parent(); p.isValid(); p = p.parent())
        FTree->expand(p);
    FTree->setCurrentIndex(index);
    FTree->scrollTo(index);
    return true;
}

QString TFWBrowseFolderDialog::Selection() const
{
    const QModelIndex index = FTree->currentIndex();
    return index.isValid() ? QDir::cleanPath(FModel->filePath(index)) : QString();
}

void TFWBrowseFolderDialog::EnableOK(bool enable)
{
    FButtons->button(QDialogButtonBox::Ok)->setEnabled(enable);
}

bool TFWBrowseFolderDialog::IsOKEnabled() const
{
    return FButtons->button(QDialogButtonBox::Ok)->isEnabled();
}

void TFWBrowseFolderDialog::SelectionChanged()
{
    const QString path = Selection();
    if (FEdit) {
        // The box shows only the last name component. "/" is shown whole because its fileName is
        // empty. Clearing the modified flag keeps this program-set text from counting as typed in
        // TypedFolder.
        FEdit->setText(path == QStringLiteral("/") ? path : QFileInfo(path).fileName());
        FEdit->setModified(false);
    }
    // The callback is held back until initialization, and it is not called for an empty selection.
    if (FInitialized && FCallback && !path.isEmpty())
        FCallback(this, beSelChanged, path);
}

QString TFWBrowseFolderDialog::TypedFolder(bool &typed) const
{
    // A name counts as typed only if the edit box exists, is enabled and was edited since the last
    // selection change.
    typed = FEdit && FEdit->isEnabled() && FEdit->isModified();
    if (!typed)
        return QString();
    const QString text = FEdit->text().trimmed();
    if (text.startsWith(u'/'))
        return QDir::cleanPath(text);
    // The edit box shows the selected folder's own name, so a typed name stands beside
    // it: it is taken relative to the selected folder's parent.
    const QString selection = Selection();
    const QString base = selection.isEmpty() ? FRoot : QFileInfo(selection).path();
    // For example, selection "/home/a/docs" and text "music" give "/home/a/music". With nothing
    // selected, the name is taken relative to the root.
    return QDir::cleanPath(base + u'/' + text);
}

void TFWBrowseFolderDialog::Accept()
{
    // This guard also covers direct calls, since a disabled button emits no accepted signal.
    if (!IsOKEnabled())
        return;
    bool typed = false;
    const QString typedFolder = TypedFolder(typed);
    if (typed) {
        const QFileInfo info(typedFolder);
        // A typed name is accepted only if the box is not blank, the name is an existing folder
        // and it lies inside the root. Without Validate, a rejected name falls through to the
        // tree's selection.
        if (!FEdit->text().trimmed().isEmpty() && info.isDir() && IsInside(typedFolder, FRoot)) {
            FChosen = typedFolder;
            accept();
            return;
        }
        if (FFlags & FWBrowseFlags::Validate) {
            if (FCallback)
                FCallback(this, beValidateFailed, FEdit->text());
            return;
        }
    }
    FChosen = Selection();
    // With nothing selected, pressing OK leaves the dialog open.
    if (FChosen.isEmpty())
        return;
    accept();
}

// ---------------------------------------------------------------------------------------
// TFWOpenDirectory

TFWOpenDirectory::TFWOpenDirectory(QObject *AOwner) : QObject(AOwner)
{
    // FHandle is null when the owner is not a widget. Being a QPointer, it also turns null if that
    // widget is destroyed.
    FHandle = qobject_cast<QWidget *>(AOwner);
    FStyle = {odsUseNewUI};
    // The root of this file system stands where the system drive's root would.
    FStartDir = QStringLiteral("/");
    FTitle = QStringLiteral("Browse For Folder");
    FStatusText = QStringLiteral("Specify the directory:");
    FShowScreenCenter = true;
    FEditReadOnly = false;
    // This runs inside the constructor, so this class's FillStyleArray is the version called here,
    // even for a derived class.
    FillStyleArray();
}

TFWOpenDirectory::~TFWOpenDirectory() = default;

void TFWOpenDirectory::FillStyleArray()
{
    namespace F = FWBrowseFlags;
    FStyleArray[odsReturnOnlyFSDirs] = F::ReturnOnlyFSDirs;
    FStyleArray[odsDontGoBelowDomain] = F::DontGoBelowDomain;
    FStyleArray[odsStatusText] = F::StatusText;
    FStyleArray[odsReturnFSAncestors] = F::ReturnFSAncestors;
    FStyleArray[odsEditBox] = F::EditBox;
    FStyleArray[odsValidate] = F::Validate;
    FStyleArray[odsNewDialogStyle] = F::NewDialogStyle;
    FStyleArray[odsBrowseIncludeUrls] = F::BrowseIncludeUrls;
    FStyleArray[odsBrowseForComputer] = F::BrowseForComputer;
    FStyleArray[odsBrowseForPrinter] = F::BrowseForPrinter;
    FStyleArray[odsBrowseIncludeFiles] = F::BrowseIncludeFiles;
    FStyleArray[odsShareable] = F::Shareable;
    FStyleArray[odsUseNewUI] = F::UseNewUI;
}

quint32 TFWOpenDirectory::Flags(const TFWOpenDirStyles &styles) const
{
    quint32 flags = 0;
    // For example, {odsStatusText, odsEditBox} give 0x0004 | 0x0010 = 0x0014.
    for (int i = 0; i < FWOpenDirStyleCount; ++i) {
        if (styles.Contains(TFWOpenDirStyle(i)))
            flags |= FStyleArray[i];
    }
    return flags;
}

void TFWOpenDirectory::DoChangeFolder(const QString &Path, bool &EnableButton)
{
    // Without a handler, EnableButton keeps the caller's value, which is true at both call sites.
    if (FOnChangeFolder)
        FOnChangeFolder(this, Path, EnableButton);
}

int TFWOpenDirectory::BrowseCallback(TFWBrowseFolderDialog *dialog,
                                     TFWBrowseFolderDialog::TBrowseEvent event, const QString &path)
{
    switch (event) {
    case TFWBrowseFolderDialog::beInitialized: {
        dialog->setWindowTitle(FTitle);
        dialog->SetStatusText(FStatusText);
        // This selection change is reported as beSelChanged while this case is still running. The
        // start folder therefore reaches OnChangeFolder twice, and the EnableOK below has the last
        // word. A start folder outside the root selects nothing.
        dialog->SetSelection(FStartDir);
        bool enableButton = true;
        DoChangeFolder(FStartDir, enableButton);
        dialog->EnableOK(enableButton);
        // A disabled box counts as untyped in TypedFolder, so only the tree's selection can be
        // accepted.
        if (FEditReadOnly && dialog->EditBox())
            dialog->EditBox()->setEnabled(false);
        dialog->SetCenterOnShow(FShowScreenCenter);
        break;
    }
    case TFWBrowseFolderDialog::beSelChanged: {
        bool enableButton = true;
        // The handler and the status line both get the folder as IncludeTrailingPathDelimiter
        // returns it.
        const QString folder = IncludeTrailingPathDelimiter(path);
        DoChangeFolder(folder, enableButton);
        dialog->EnableOK(enableButton);
        dialog->SetStatusText(folder);
        break;
    }
    case TFWBrowseFolderDialog::beValidateFailed:
        // OK stays disabled until the next selection change runs the beSelChanged case again.
        dialog->EnableOK(false);
        dialog->SetStatusText(QStringLiteral("The name entered was not valid."));
        break;
    }
    // The dialog ignores this return value.
    return 0;
}

bool TFWOpenDirectory::Execute()
{
    return Execute(FHandle.data());
}

bool TFWOpenDirectory::Execute(QWidget *OwnerHandle)
{
    // Cleared first, so a cancelled or empty run leaves DirName empty.
    FDirName.clear();
    TFWBrowseFolderDialog dialog(
        OwnerHandle, FRootDir, FStatusText, Flags(FStyle),
        [this](TFWBrowseFolderDialog *d, TFWBrowseFolderDialog::TBrowseEvent event,
               const QString &path) { return BrowseCallback(d, event, path); });
    // FDialog points at the stack dialog only while exec runs, and is reset right after.
    FDialog = &dialog;
    const bool chosen = dialog.exec() == QDialog::Accepted;
    FDialog = nullptr;
    if (!chosen || dialog.ChosenFolder().isEmpty())
        return false;
    // ChosenFolder has no trailing "/". DirName gets it through IncludeTrailingPathDelimiter.
    FDirName = IncludeTrailingPathDelimiter(dialog.ChosenFolder());
    return true;
}
