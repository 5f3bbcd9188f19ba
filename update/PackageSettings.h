#pragma once

// The update package as it lies beside the program file: its two trees and its
// settings.ini (which shortcuts and connections it checks, whether the pages that offer
// them are shown, the file extensions it adds to the client's settings).

#include "Common.StringList.h"

#include <QString>

#include <memory>

// The package tree of the client's files (installed into the client's common data
// folder) and of the documents (installed into the client's documents folder), relative
// to the program folder.
extern const QString PackageClientTree;
extern const QString PackageDocumentTree;

// The root of package tree TreeTag (0 the client's files, 1 the documents) below
// ProgramFolder (ending with "/"), ending with "/". Found in any letter case, as the
// package was made for a file system that ignores it.
QString PackageRoot(const QString &ProgramFolder, int TreeTag);

// Whether ProgramFolder (ending with "/") holds an update package at all: the package
// folder or settings.ini, in any letter case.
bool PackageExists(const QString &ProgramFolder);

class TPackageSettings
{
public:
    TPackageSettings();

    // Reads settings.ini from ProgramFolder (ending with "/"). A missing or unreadable
    // file counts as none: every page shown, nothing checked, no extensions.
    void ReadSettings(const QString &ProgramFolder);

    // Whether Value (a relative path of the document tree, a folder ending with "/") is
    // checked for a shortcut.
    bool IsAutoLink(const QString &Value) const;
    // Whether Value (a folder of the document tree ending with "/", or the document
    // site's host) is checked for a connection.
    bool IsAutoConnection(const QString &Value) const;

    bool ShowLinksDialog = true;
    bool ShowConnectionsDialog = true;
    std::unique_ptr<TStringList> AutoLinks;
    std::unique_ptr<TStringList> AutoConnections;
    QString ExternalFileExts;
};
