#pragma once

// A folder opened once and then worked in by name (the *at system calls), so that what
// is done in it never goes through a link that appeared on the way after the folder was
// checked: an undo that must not write outside the folders it means.

#include "FileOperations.h"

#include <QString>

#include <functional>

class TPlatformFolder
{
public:
    // Decides whether a link met on the way down may be followed: its path, its owner
    // and what it points to.
    using TLinkRule =
        std::function<bool(const QString &LinkPath, uint Owner, const QString &LinkTarget)>;

    TPlatformFolder() = default;
    ~TPlatformFolder();
    TPlatformFolder(const TPlatformFolder &) = delete;
    TPlatformFolder &operator=(const TPlatformFolder &) = delete;

    // Opens Folder, which lies in Root (or is Root): Root is opened as it is named, each
    // part below it is entered without following a link, unless FollowLink accepts that
    // link. False with errno set: ENOENT when a part is missing, ELOOP for a link that
    // was not accepted, ENOTDIR for a part that is not a folder, EINVAL when Folder does
    // not lie in Root.
    bool Open(const QString &Root, const QString &Folder, const TLinkRule &FollowLink = {});
    bool IsOpen() const { return FHandle >= 0; }
    const QString &Path() const { return FPath; }

    // What Name in this folder is (a link is not followed), and its identity.
    TPathKind Kind(const QString &Name, TFileIdentity *Identity = nullptr) const;
    // Deletes the file (or link) Name; true when it is gone (or was not there).
    bool RemoveFile(const QString &Name);
    // Removes the folder Name when it is empty; true when it is gone.
    bool RemoveEmptyFolder(const QString &Name);
    // Puts the file FromName of From in the place of Name here, replacing what is there:
    // renamed on one file system, else copied (mode and times kept) under the name
    // Temporary (created exclusively), flushed, renamed over Name and then deleted from
    // From. False, errno set.
    bool MoveFileFrom(TPlatformFolder &From, const QString &FromName, const QString &Name,
                      const QString &Temporary);
    // Writes a copy of From's file FromName over Name here (as MoveFileFrom, the source
    // kept).
    bool CopyFileFrom(const TPlatformFolder &From, const QString &FromName, const QString &Name,
                      const QString &Temporary);
    // Waits until the folder's entries are on the disk.
    bool Sync();
    void Close();

private:
    int FHandle = -1;
    QString FPath;
};
