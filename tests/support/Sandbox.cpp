/*
 * Builds a private file tree for one test under a temporary folder and points HOME, the XDG
 * variables and TMPDIR into it. Every variable change goes through SetEnv, which records the
 * previous state so the destructor can undo the changes in reverse order. The registry helpers
 * produce .reg text and write it to the hive path under the configuration folder. WriteFile and
 * MakeDir accept paths that are absolute or relative to the root. UnprivilegedUser looks up the
 * "nobody" account for tests running as root.
 */
#include "Sandbox.h"

#include <pwd.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

TSandbox::TSandbox() : FDir(QDir::tempPath() + QStringLiteral("/qx-sandbox-XXXXXX"))
{
    // On failure FRoot stays empty and no variable is changed, so the environment stays as it was.
    if (!FDir.isValid()) {
        ADD_FAILURE() << "cannot create the sandbox folder: " << FDir.errorString().toStdString();
        return;
    }
    // The canonical path, so that paths the program derives compare equal to ours.
    FRoot = QFileInfo(FDir.path()).canonicalFilePath();

    // The folders are made first, so the variables set below never point at something missing.
    for (const QString &dir : {Home(), ConfigHome(), DataHome(), DesktopDir(), DocumentsDir(),
                               ConfigDir(), DataDir(), RuntimeDir(), TempDir()})
        MakeDir(dir);
    // Only the owner may read, write or enter the runtime folder (mode 0700).
    QFile::setPermissions(RuntimeDir(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    // Qt finds the desktop and documents folders through user-dirs.dirs in the
    // configuration home, not through variables; the variables are set too for any
    // other reader.
    WriteTextFile(ConfigHome() + QStringLiteral("/user-dirs.dirs"),
                  QStringLiteral("XDG_DESKTOP_DIR=\"%1\"\nXDG_DOCUMENTS_DIR=\"%2\"\n")
                      .arg(DesktopDir(), DocumentsDir()));

    SetEnv("HOME", Home());
    SetEnv("XDG_CONFIG_HOME", ConfigHome());
    SetEnv("XDG_CONFIG_DIRS", ConfigDir());
    SetEnv("XDG_DATA_HOME", DataHome());
    SetEnv("XDG_DATA_DIRS", DataDir());
    SetEnv("XDG_CACHE_HOME", Path(QStringLiteral("home/.cache")));
    SetEnv("XDG_STATE_HOME", Path(QStringLiteral("home/.local/state")));
    SetEnv("XDG_RUNTIME_DIR", RuntimeDir());
    SetEnv("XDG_DESKTOP_DIR", DesktopDir());
    SetEnv("XDG_DOCUMENTS_DIR", DocumentsDir());
    SetEnv("TMPDIR", TempDir());
}

TSandbox::~TSandbox()
{
    // In reverse, so a variable set twice gets its first saved value back.
    for (qsizetype i = FSaved.size() - 1; i >= 0; --i) {
        const TSavedVar &v = FSaved.at(i);
        if (v.wasSet)
            qputenv(v.name.constData(), v.value);
        else
            qunsetenv(v.name.constData());
    }
}

QString TSandbox::Path(const QString &relative) const
{
    return FRoot + u'/' + relative;
}

QString TSandbox::Absolute(const QString &path) const
{
    return QDir::isAbsolutePath(path) ? path : Path(path);
}

void TSandbox::SetEnv(const char *name, const QString &value)
{
    // The old state is saved before every change, even when a variable is set more than once, so
    // the destructor can walk back to the original value.
    FSaved.append({QByteArray(name), qEnvironmentVariableIsSet(name), qgetenv(name)});
    // An empty value unsets the variable rather than setting it to an empty string.
    if (value.isEmpty())
        qunsetenv(name);
    else
        qputenv(name, QFile::encodeName(value));
}

QString TSandbox::WriteRegistryHive(const QString &regText, TTextEncoding encoding, bool withBom)
{
    // The hive always goes under the one XDG_CONFIG_DIRS folder this sandbox sets. Encoding and
    // byte-order mark are left to EncodeText.
    return WriteFile(ConfigDir() + QStringLiteral("/Vorno/HKLM.reg"),
                     EncodeText(regText, encoding, withBom));
}

QString TSandbox::RegString(const QString &text)
{
    // Backslashes are doubled before quotes are escaped; otherwise the backslash added in front of
    // each quote would be doubled too. For example, a"b\c becomes "a\"b\\c".
    QString escaped = text;
    escaped.replace(u'\\', QStringLiteral("\\\\"));
    escaped.replace(u'"', QStringLiteral("\\\""));
    return u'"' + escaped + u'"';
}

QString TSandbox::RegText(const QList<QPair<QString, QList<QPair<QString, QString>>>> &keys)
{
    // Lines end in CR LF, and each key is followed by a blank line.
    QString text = QStringLiteral("Windows Registry Editor Version 5.00\r\n\r\n");
    for (const auto &key : keys) {
        text += u'[' + key.first + QStringLiteral("]\r\n");
        for (const auto &value : key.second) {
            // An empty name is written as @, the key's default value. The data part is copied as
            // given, without escaping.
            const QString name =
                value.first.isEmpty() ? QStringLiteral("@") : RegString(value.first);
            text += name + u'=' + value.second + QStringLiteral("\r\n");
        }
        text += QStringLiteral("\r\n");
    }
    return text;
}

QString TSandbox::WriteFile(const QString &path, const QByteArray &content)
{
    const QString absolute = Absolute(path);
    // Parent folders are made first. A failed open or a short write fails the test, but the
    // absolute path is still returned.
    QDir().mkpath(QFileInfo(absolute).absolutePath());
    QFile file(absolute);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write(content) != content.size()) {
        ADD_FAILURE() << "cannot write " << absolute.toStdString() << ": "
                      << file.errorString().toStdString();
    }
    return absolute;
}

QString TSandbox::WriteTextFile(const QString &path, const QString &text)
{
    return WriteFile(path, text.toUtf8());
}

QString TSandbox::MakeDir(const QString &path)
{
    const QString absolute = Absolute(path);
    if (!QDir().mkpath(absolute))
        ADD_FAILURE() << "cannot create " << absolute.toStdString();
    return absolute;
}

bool UnprivilegedUser(uint &uid, uint &gid)
{
    const passwd *pw = ::getpwnam("nobody");
    // Returns false without touching uid and gid when the test is not running as root or when
    // "nobody" does not exist.
    if (::geteuid() != 0 || !pw)
        return false;
    uid = pw->pw_uid;
    gid = pw->pw_gid;
    return true;
}
